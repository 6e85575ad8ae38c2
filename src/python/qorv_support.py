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


_SOURCE_SUFFIXES = ('.py', '.pyc', '.pyo')


def _user_modules(kept):
    """The modules in sys.modules that the user brought, by name, with their
    files: modules whose files lie outside the Python installation and its
    site-packages, and that were not there when the plugin came to the
    interpreter (kept: the names there were then). Compiled modules too."""
    import os, sys
    installed = _installed_directories()
    found = {}
    for name, module in list(sys.modules.items()):
        if module is None or name in kept or name == '__main__':
            continue
        path = getattr(module, '__file__', None)
        if not isinstance(path, _text_types):
            continue  # built in, frozen, or a namespace package
        if path.endswith(('.pyc', '.pyo')) and os.path.exists(path[:-1]):
            path = path[:-1]  # Python 2 names the byte code it ran
        path = os.path.realpath(path)
        if not path.startswith(installed):
            found[name] = path
    return found


def _own_modules(kept):
    """The user's own modules, by name, with their source files: the pure
    Python modules and packages among the modules the user brought, which
    can be imported afresh (a compiled module cannot be loaded twice)."""
    return dict((name, path) for name, path in _user_modules(kept).items() if path.endswith(_SOURCE_SUFFIXES))


# Python 2 sets every global of a module to None when the module object
# goes, and a function of it still held elsewhere (a callback, a method of an
# object the host holds) then fails on its first global: the modules let go
# of live here for as long as the interpreter does.
_let_go = []


def _forget_modules(names):
    """Takes these modules out of sys.modules, with the attributes of the
    packages that stay that name them, so that the next import imports them
    afresh. Objects made from them live on."""
    import sys
    for name in names:
        module = sys.modules.pop(name, None)
        if module is not None and sys.version_info[0] < 3:
            _let_go.append(module)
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


def _wholes_to_forget(names, own):
    """Of these modules of the user's own, what goes: each with every module
    below it, unless a module below it cannot be imported afresh (a compiled
    one, or one that is not the user's), which keeps it whole; a package
    without the submodule it imported would answer AttributeError for it.
    Returns the names that go and a line for each package kept whole."""
    import sys
    present = [n for n, m in list(sys.modules.items()) if m is not None]
    going, whole, notes = set(), [], []
    for name in sorted(names):  # a package before its submodules
        if name in going or any(name.startswith(w + '.') for w in whole):
            continue
        below = [n for n in present if n.startswith(name + '.')]
        stuck = sorted(n for n in below if n not in own)
        if stuck:
            whole.append(name)
            path = getattr(sys.modules[stuck[0]], '__file__', None) or ''
            kind = 'a compiled module' if path and not path.endswith(_SOURCE_SUFFIXES) else 'not the user\'s own code'
            notes.append('%s is kept whole, with the modules below it, as %s below it is %s and cannot be '
                         'imported afresh' % (name, stuck[0], kind))
            continue
        going.add(name)
        going.update(below)
    return sorted(going), notes


def _forget_own_modules(kept):
    """At the end of a run whose interpreter lives on: the user's own modules
    go, so that the next run imports them as they are then. Returns a line for
    each package kept whole."""
    own = _own_modules(kept)
    going, notes = _wholes_to_forget(own, own)
    _forget_modules(going)
    return notes


def _own_module_files(kept):
    """The files of the modules the user brought, to watch for edits."""
    return sorted(set(_user_modules(kept).values()))


def _reload_modules_of_files(kept, files):
    """reload=changed, before a request: each module the user brought whose
    file is one of these is executed again in its own module object, so that
    every importer sees the new code, and the functions and classes its old
    code defined take on the new code (_update_in_place). A module whose new
    code fails keeps what ran of it, and its error is printed. Returns a line
    for each thing that was not updated."""
    import sys, traceback
    files = set(files)
    notes = []
    for name, path in sorted(_user_modules(kept).items()):  # a package before its submodules
        module = sys.modules.get(name)
        if path not in files or module is None:
            continue
        if not path.endswith(_SOURCE_SUFFIXES):
            notes.append('%s is a compiled module, which cannot be loaded again: it keeps its old code until '
                         'the process ends' % name)
            continue
        before = dict(module.__dict__)
        try:
            _reload(module)
        except Exception:
            traceback.print_exc()
            continue
        notes.extend(_update_in_place(name, before, module.__dict__))
    return notes


def _reload(module):
    try:
        from importlib import reload
    except ImportError:
        reload = __builtins__['reload'] if isinstance(__builtins__, dict) else __builtins__.reload  # Python 2
    reload(module)


def _update_in_place(module_name, before, after):
    """The functions and classes that a module's code defined before it ran
    again (before: its namespace then) take on what its new run defined under
    the same names (after, the module's namespace), and stand there again, so
    that what holds them (an importer's 'from module import f', a callback, an
    object made before) runs the new code, and objects made before and after
    share one class. What cannot take on the new code leaves the new object in
    the namespace. Returns a line for each one that was not updated."""
    notes, done, replaced = [], {}, {}
    for key, old in list(before.items()):
        new = after.get(key)
        if new is None or new is old or not _defined_in(old, module_name):
            continue
        if _update(old, new, '%s.%s' % (module_name, key), module_name, notes, done):
            after[key] = old
            replaced[id(new)] = old
    # A class new to the module that derives from one it had derives from the
    # one that stands in the namespace.
    for key, value in list(after.items()):
        if not (_is_class(value) and _defined_in(value, module_name)):
            continue
        if any(id(base) in replaced for base in value.__bases__):
            try:
                value.__bases__ = tuple(replaced.get(id(base), base) for base in value.__bases__)
            except TypeError:
                notes.append('%s.%s derives from the classes of the new code, not those objects made before '
                             'have' % (module_name, key))
    return notes


def _is_function(value):
    import types
    return isinstance(value, types.FunctionType)


def _is_class(value):
    import types
    return isinstance(value, (type, getattr(types, 'ClassType', type)))  # Python 2's classic classes too


def _defined_in(value, module_name):
    """Whether value is a function or class that code of this module made:
    only those are changed, never one that the module took from elsewhere."""
    if not (_is_function(value) or _is_class(value)):
        return False
    try:
        return value.__module__ == module_name
    except Exception:
        return False


def _update(old, new, where, module_name, notes, done):
    """Updates old in place from new; whether it could."""
    if id(old) in done:
        return done[id(old)]
    done[id(old)] = True  # a class's methods name the class in their cells
    if _is_function(old) and _is_function(new):
        done[id(old)] = _update_function(old, new, where, module_name, notes, done)
    elif _is_class(old) and _is_class(new):
        done[id(old)] = _update_class(old, new, where, module_name, notes, done)
    else:
        done[id(old)] = False
    return done[id(old)]


def _update_function(old, new, where, module_name, notes, done):
    """The old function takes on the new one's code, defaults, attributes
    and document, and the values it takes from enclosing functions (its
    closure) where those are the same names. A function whose closure
    changed shape cannot be given the new code: its cells are fixed."""
    if old.__code__.co_freevars != new.__code__.co_freevars:
        notes.append('%s is not updated in place, as the names it takes from enclosing code changed (%s to %s): '
                     'what holds it runs its old code' % (where, ', '.join(old.__code__.co_freevars) or 'none',
                                                          ', '.join(new.__code__.co_freevars) or 'none'))
        return False
    old.__code__ = new.__code__
    old.__defaults__ = new.__defaults__
    for name in ('__kwdefaults__', '__annotations__'):  # Python 3
        if hasattr(new, name):
            setattr(old, name, getattr(new, name))
    old.__dict__.clear()
    old.__dict__.update(new.__dict__)
    old.__doc__ = new.__doc__
    kept = []
    for name, old_cell, new_cell in zip(old.__code__.co_freevars, old.__closure__ or (), new.__closure__ or ()):
        try:
            old_value, new_value = old_cell.cell_contents, new_cell.cell_contents
        except ValueError:
            continue  # not assigned yet
        if old_value is new_value:
            continue
        if _defined_in(old_value, module_name):
            _update(old_value, new_value, where, module_name, notes, done)
            continue
        try:
            old_cell.cell_contents = new_value
        except (AttributeError, TypeError):
            kept.append(name)  # Python 2 cannot set a cell
    if kept:
        notes.append('%s keeps the old values of %s, which this Python cannot change' % (where, ', '.join(kept)))
    return True


def _slots(cls):
    slots = vars(cls).get('__slots__')
    if slots is None:
        return None
    return (slots,) if isinstance(slots, _text_types) else tuple(slots)


def _class_parts(value):
    """The functions a class attribute stands for: a method's function, or
    those that a static or class method or a property wrap."""
    if isinstance(value, (staticmethod, classmethod)):
        return (value.__func__,)
    if isinstance(value, property):
        return (value.fget, value.fset, value.fdel)
    return (value,)


# What a class's namespace holds that is the class's own, never the code's:
# its instances' dict and weak references, its module and name, its slots.
_CLASS_OWN = ('__dict__', '__weakref__', '__module__', '__qualname__', '__slots__')


def _update_class(old, new, where, module_name, notes, done):
    """The old class takes on the new one's methods and class attributes, so
    that objects made before the edit run the new methods. A class whose
    objects' layout (__slots__) or kind (metaclass) changed is left as it was."""
    if type(old) is not type(new) or _slots(old) != _slots(new):
        notes.append('%s is not updated in place, as the layout of its objects (__slots__ or metaclass) changed: '
                     'objects made before keep the old class' % where)
        return False
    if [b.__name__ for b in old.__bases__] != [b.__name__ for b in new.__bases__]:
        notes.append('%s keeps its old base classes: objects made before inherit as they did' % where)
    own = set(_CLASS_OWN + (_slots(new) or ()))
    old_names, new_names = vars(old), vars(new)
    failed = []
    for key in [k for k in old_names if k not in new_names and k not in own and not k.startswith('_abc_')]:
        try:
            delattr(old, key)
        except (AttributeError, TypeError):
            failed.append(key)
    for key, value in list(new_names.items()):
        if key in own or key.startswith('_abc_'):
            continue
        current = old_names.get(key)
        if current is value:
            continue
        if current is not None and type(current) is type(value) and _same_parts(current, value, module_name):
            updated = [_update(part_old, part_new, '%s.%s' % (where, key), module_name, notes, done)
                       for part_old, part_new in zip(_class_parts(current), _class_parts(value))
                       if part_old is not None]
            if all(updated):
                continue
        try:
            setattr(old, key, _rebound(value, new, old))
        except (AttributeError, TypeError):
            if key != '__doc__':  # Python 2 does not let a class's document change
                failed.append(key)
    if failed:
        notes.append('%s keeps its old %s' % (where, ', '.join(sorted(failed))))
    return True


def _same_parts(old, new, module_name):
    """Whether each function that a class attribute stands for can take on
    the new one in place."""
    for part_old, part_new in zip(_class_parts(old), _class_parts(new)):
        if part_old is None and part_new is None:
            continue
        if not (_defined_in(part_old, module_name) and type(part_old) is type(part_new)):
            return False
    return True


def _rebound(value, new_class, old_class):
    """A method new to the class that calls super() without arguments finds
    the class in a cell of its own, which names the new class: the old class
    gets a copy whose cell names the old one, for its objects to pass."""
    import types
    function = value.__func__ if isinstance(value, (staticmethod, classmethod)) else value
    if not _is_function(function) or '__class__' not in function.__code__.co_freevars:
        return value
    cells = []
    for name, cell in zip(function.__code__.co_freevars, function.__closure__):
        cells.append(types.CellType(old_class) if name == '__class__' and cell.cell_contents is new_class else cell)
    copy = types.FunctionType(function.__code__, function.__globals__, function.__name__, function.__defaults__,
                              tuple(cells))
    copy.__kwdefaults__ = function.__kwdefaults__
    copy.__dict__.update(function.__dict__)
    copy.__doc__ = function.__doc__
    copy.__qualname__ = function.__qualname__
    return type(value)(copy) if function is not value else copy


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
    path_module = sys.modules.get('posixpath') or sys.modules.get('ntpath')
    if getattr(getattr(path_module, '__spec__', None), 'origin', None) == 'frozen':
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
