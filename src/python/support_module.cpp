/*
 * Builds a module named qorv_python inside the running interpreter from the embedded Python
 * source, registers it in sys.modules, and lets the C++ side look up and call its functions by
 * name. Create must succeed, with Python's lock held, before Get, Call or CallWith find anything;
 * until then, and after Release or Abandon, they return null. The source holds the request-stop
 * exceptions, the stderr tee, the helpers that find and forget the user's own modules, the filter
 * for threads to wait for, the at-exit hook set-aside, debugpy's once-per-interpreter server, the
 * quiet breakpoint hook and threading's shutdown preparation. Release drops the module through
 * Python's reference count; Abandon and the destructor let the pointer go without touching Python.
 */
#include "python/support_module.h"

#include <Python.h>

#include "python/python_compat.h"

namespace {

// One name serves both as the new module's __name__ and as its key in sys.modules, so Python code
// reaches the same object with `import qorv_python`, for instance to catch RequestStopped.
constexpr const char kModuleName[] = "qorv_python";

// Runs in the module's namespace, on Python 2.7 and every Python 3.
constexpr const char kSource[] = R"(
class RequestStopped(BaseException):
    """Raised in a request's Python code when the host stops the request.

    It derives from BaseException, so that 'except Exception:' lets it pass.
    """
    message = 'the request was stopped'

    def __init__(self, *args):
        BaseException.__init__(self, *(args or (type(self).message,)))


class RequestTimedOut(RequestStopped):
    """The request ran longer than its time limit (the setting timeout)."""
    message = 'the request ran longer than its time limit'


class RequestInterrupted(RequestStopped):
    """The host asked the request to stop (the request PyInterrupt)."""
    message = 'the request was interrupted by the host'


class _LogTee(object):
    """Stands for sys.stderr while the plugin's log keeps a copy of it.

    The run that made it sets _log to None when it ends: a tee kept beyond
    it (by a logging handler, say) writes to the stream alone.
    """

    def __init__(self, stream, log):
        self._stream = stream
        self._log = log

    def write(self, text):
        log = self._log
        if log is not None:
            log(text)
        return self._stream.write(text)

    def writelines(self, lines):
        for line in lines:
            self.write(line)

    def __getattr__(self, name):
        return getattr(self._stream, name)


try:
    _text_types = (basestring,)  # Python 2
except NameError:
    _text_types = (str,)


def _installed_directories():
    """The Python installation's directories and its site-packages, each
    ending in a separator: what lies below them is not the user's own code."""
    import os, sys
    found = set()
    for name in ('prefix', 'exec_prefix', 'base_prefix', 'base_exec_prefix', 'real_prefix'):
        found.add(getattr(sys, name, None))
    try:
        import site
        found.update(site.getsitepackages())
        found.add(site.getusersitepackages())
    except Exception:
        pass  # virtualenv's own site module on Python 2 has neither
    found.update(p for p in sys.path
                 if isinstance(p, _text_types) and os.path.basename(p) in ('site-packages', 'dist-packages'))
    return tuple(os.path.join(os.path.realpath(p), '') for p in found if p)


def _own_modules(kept):
    """The user's own modules in sys.modules, by name, with their source
    files: pure Python modules and packages whose files lie outside the Python
    installation and its site-packages, and that were not there when the
    plugin came to the interpreter (kept: the names there were then)."""
    import os, sys
    installed = _installed_directories()
    own = {}
    for name, module in list(sys.modules.items()):
        if module is None or name in kept or name == '__main__':
            continue
        path = getattr(module, '__file__', None)
        if not isinstance(path, _text_types) or not path.endswith(('.py', '.pyc', '.pyo')):
            continue  # built in, frozen, or an extension module, which cannot be unloaded
        if path.endswith(('.pyc', '.pyo')) and os.path.exists(path[:-1]):
            path = path[:-1]  # Python 2 names the byte code it ran
        source = os.path.realpath(path)
        if not source.startswith(installed):
            own[name] = source
    return own


def _forget_modules(names):
    """Takes these modules out of sys.modules, with the attributes of the
    packages that stay that name them, so that the next import imports them
    afresh. Objects made from them live on."""
    import sys
    for name in names:
        module = sys.modules.pop(name, None)
        parent, _, child = name.rpartition('.')
        package = sys.modules.get(parent) if parent else None
        if package is not None and getattr(package, child, None) is module:
            try:
                delattr(package, child)
            except Exception:
                pass
    # Python 2 notes a package's relative imports that found nothing as None
    # under the package's name.
    gone = set(names)
    for name in [n for n, m in list(sys.modules.items()) if m is None and n.rpartition('.')[0] in gone]:
        del sys.modules[name]


def _forget_own_modules(kept):
    """At the end of a run whose interpreter lives on: the user's own modules
    go, so that the next run imports them as they are then."""
    own = _own_modules(kept)
    _forget_modules(own)
    return sorted(own)


def _own_module_files(kept):
    """The source files of the user's own modules, to watch for edits."""
    return sorted(set(_own_modules(kept).values()))


def _forget_modules_of_files(kept, files):
    """The user's own modules whose source is one of these files go, so that
    the next import imports the file as it is now."""
    files = set(files)
    changed = [name for name, source in _own_modules(kept).items() if source in files]
    _forget_modules(changed)
    return sorted(changed)


def _threads_to_wait_for(idents):
    """Of the Python threads with these idents, those that Python itself
    waits for at exit: threading's non-daemon threads, less the idle workers
    of thread pools, which only wait for work, and the debugger's own
    threads (debug=), which serve for the interpreter's life."""
    import sys
    threading = sys.modules.get('threading')
    if threading is None:
        return []
    frames = sys._current_frames()
    waited = []
    for ident in idents:
        thread = threading._active.get(ident)
        if thread is None or thread.daemon or getattr(thread, 'is_pydev_daemon_thread', False):
            continue
        frame = frames.get(ident)
        if (frame is not None and frame.f_code.co_name == '_worker'
                and frame.f_globals.get('__name__') == 'concurrent.futures.thread'):
            continue
        waited.append(ident)
    # Threads started a moment ago are not in _active yet.
    for thread in list(getattr(threading, '_limbo', {})):
        if not thread.daemon:
            waited.append(thread.ident)
    return waited


def _set_aside_interpreter_exit_hooks():
    """Takes out of the at-exit registry the hooks of modules that end what
    they serve for good (thread and process pools, logging's handlers, the
    debugger's connection to its adapter), while
    a run's hooks run at Close and the interpreter, and those modules, live
    on. Returns what _restore_interpreter_exit_hooks puts back."""
    import sys
    hooks = []
    logging = sys.modules.get('logging')
    if logging is not None:
        hooks.append(logging.shutdown)
    for name, attribute in (('concurrent.futures.thread', '_python_exit'),
                            ('concurrent.futures.process', '_python_exit'),
                            ('multiprocessing.util', '_exit_function'),
                            # debugpy's server stays for the interpreter's life.
                            ('pydevd', 'stoptrace'),
                            ('debugpy.common.log', '_close_files')):
        module = sys.modules.get(name)
        if module is not None and hasattr(module, attribute):
            hooks.append(getattr(module, attribute))
    atexit = sys.modules.get('atexit')
    if atexit is None or not hooks:
        return []
    if hasattr(atexit, '_exithandlers'):  # Python 2 keeps them in a list
        aside = [entry for entry in atexit._exithandlers if entry[0] in hooks]
        atexit._exithandlers[:] = [e for e in atexit._exithandlers if e[0] not in hooks]
        return aside
    aside = []
    for hook in hooks:
        count = atexit._ncallbacks()
        atexit.unregister(hook)
        if atexit._ncallbacks() < count:
            aside.append((hook, (), {}))
    return aside


def _restore_interpreter_exit_hooks(aside):
    import atexit
    if hasattr(atexit, '_exithandlers'):
        atexit._exithandlers[:0] = aside
        return
    for hook, args, kwargs in aside:
        atexit.register(hook, *args, **kwargs)


_DEBUG_ADDRESS = 'qorv_python.debug_address'


def _start_debug_server(host, port, wait, record):
    """Has debugpy listen at (host, port) for an editor to attach, once per
    interpreter: debugpy cannot listen twice in a process, so a later run
    finds the address in the interpreter's record (a dict) and carries on
    with that server. With wait > 0, returns once a client has attached
    and configured its breakpoints, or after wait seconds. Returns
    (kind, failure, notes): kind None when the server listens, 'import'
    when debugpy cannot be imported, else 'failed'; notes are lines to log."""
    import sys, time
    notes = []
    try:
        import debugpy
    except Exception as error:
        return ('import', '%s: %s' % (type(error).__name__, error), notes)
    listening = record.get(_DEBUG_ADDRESS)
    if listening is None:
        try:
            debugpy.listen((host, port))
        except Exception as error:
            return ('failed', 'debugpy cannot listen at %s:%d: %s' % (host, port, error), notes)
        record[_DEBUG_ADDRESS] = (host, port)
    elif tuple(listening) != (host, port):
        return ('failed', 'the debug server of this process listens at %s:%d since an earlier Open, for as long '
                'as Python lives; it cannot move to %s:%d (restart the host for that)'
                % (listening[0], listening[1], host, port), notes)
    spec = getattr(sys.modules.get('posixpath') or sys.modules.get('ntpath'), '__spec__', None)
    if getattr(spec, 'origin', None) == 'frozen':
        notes.append('Python was started with frozen standard library modules (by an earlier Open '
                     'without debug=, or by the host): breakpoints in them are not hit until the '
                     'host is restarted')
    if wait > 0:
        end = time.time() + wait
        while not debugpy.is_client_connected():
            if time.time() >= end:
                return ('failed', 'no debugger attached at %s:%d within %g s (debugwait)' % (host, port, wait), notes)
            time.sleep(0.05)
    return (None, None, notes)


def _breakpoint_without_debugger(*args, **kws):
    """sys.breakpointhook while a run has no debugger (no debug=): Python's
    own hook (pdb, or what PYTHONBREAKPOINT names) only where the host's
    standard input is a terminal, as pdb reads it; elsewhere one line says
    how to attach a debugger, and the code goes on."""
    import os, sys
    try:
        terminal = os.isatty(0)
    except Exception:
        terminal = False
    if terminal or os.environ.get('PYTHONBREAKPOINT'):
        return sys.__breakpointhook__(*args, **kws)
    frame = sys._getframe(1)
    sys.stderr.write('qorv_python: breakpoint() at %s:%d goes on: no debugger is attached; set '
                     'debug=HOST:PORT in the settings and attach an editor there to stop at it\n'
                     % (frame.f_code.co_filename, frame.f_lineno))


def _prepare_threading_for_shutdown():
    """Before the interpreter is shut down from this thread: threading's
    main thread, when it is another (host) thread, counts as ended, and the
    hooks that stop thread pools run, as Python's own shutdown would run them."""
    import sys
    threading = sys.modules.get('threading')
    if threading is None:
        return
    main = threading._main_thread
    get_ident = getattr(threading, 'get_ident', None) or threading._get_ident
    if main.ident != get_ident():
        lock = getattr(main, '_tstate_lock', None)
        if lock is not None and lock.locked():
            lock.release()
        if lock is not None:
            main._stop()
    for call in reversed(getattr(threading, '_threading_atexits', [])):
        call()
)";

}  // namespace

// No reference count is touched here: by the time this object is destroyed, the interpreter may be
// finalised or held by another thread, so the held pointer is simply let go.
SupportModule::~SupportModule() { static_cast<void>(module_.release()); }

// Needs Python's lock. On failure it returns false with module_ left as it was, and in most
// failing steps a Python exception is left set for the caller to report.
bool SupportModule::Create() {
  PyRef module = PyRef::Steal(PyModule_New(kModuleName));
  if (!module) return false;
  // A borrowed reference, valid while `module` holds the module alive.
  PyObject* globals = PyModule_GetDict(module.get());
  // The source runs with this dictionary as both globals and locals; built-in names such as
  // BaseException, getattr and __import__ resolve through the __builtins__ entry set here.
  if (PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()) != 0) return false;
  // With Py_file_input the source runs as a module's statements. Because globals and locals are
  // the same dictionary, every class and def lands in the module's namespace, where Get later
  // finds it. The result, normally None, is kept only to tell success from failure.
  PyRef ran = PyRef::Steal(PyRun_String(kSource, Py_file_input, globals, globals));
  // Once the module is in sys.modules, Python code imports this exact object instead of looking
  // for a file. If running the source or this insertion fails, the local `module` drops the
  // half-built module on return.
  if (!ran || PyDict_SetItemString(PyImport_GetModuleDict(), kModuleName, module.get()) != 0) {
    return false;
  }
  // module_ is assigned only after every step succeeded, so Get never sees a module whose source
  // did not run to the end.
  module_ = std::move(module);
  return true;
}

// Drops the module through Python, so the lock must be held and the interpreter alive, as in
// ShutDown just before Py_Finalize. sys.modules keeps its own entry until finalisation clears it.
void SupportModule::Release() { module_.Reset(); }

// Used once another copy of the plugin has finalised the interpreter: the object no longer exists,
// so the pointer is forgotten without a decref, the same as in the destructor.
void SupportModule::Abandon() { static_cast<void>(module_.release()); }

// Turns the borrowed entry into an owned reference, so the function stays alive for the length of
// a call even if Python code rebinds or deletes the name meanwhile. Null when Create has not
// succeeded or the name is absent; PyDict_GetItemString sets no exception for a missing key.
PyRef SupportModule::Get(const char* name) const {
  PyObject* found = module_ ? PyDict_GetItemString(PyModule_GetDict(module_.get()), name) : nullptr;
  return PyRef::Borrow(PyBorrowed(found));
}

// Calls the named function with `argument` as its one positional argument, or with none when
// `argument` is null. A null result means either a missing name, with no exception set, or a
// Python exception from the call, which stays set. For example, _forget_own_modules takes one
// argument, `kept`, a set of module names such as the frozenset that StartingModuleNames builds,
// and returns the sorted names it forgot.
PyRef SupportModule::Call(const char* name, PyBorrowed argument) const {
  PyRef function = Get(name);
  if (!function) return PyRef();
  // A null `argument` selects the no-argument call, so a function with one required parameter
  // raises TypeError if it is reached that way.
  return PyRef::Steal(argument ? PyObject_CallFunctionObjArgs(function.get(), argument.get(), nullptr)
                               : PyObject_CallObject(function.get(), nullptr));
}

// Two positional arguments, for functions such as _forget_modules_of_files(kept, files).
// PyObject_CallFunctionObjArgs stops at the first null, so both must be set: a null `first` calls
// the function with no arguments, and a null `second` calls it with `first` alone.
PyRef SupportModule::CallWith(const char* name, PyBorrowed first, PyBorrowed second) const {
  PyRef function = Get(name);
  if (!function) return PyRef();
  // A null result is handled as in Call: either a missing name with no exception set, or the
  // call's own exception left set.
  return PyRef::Steal(PyObject_CallFunctionObjArgs(function.get(), first.get(), second.get(), nullptr));
}
