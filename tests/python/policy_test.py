"""The plugin's Python policy (src/python/qorv_support.py) run as a plain
module under each Python the build serves: letting go of the user's modules
at the end of a run, and reloading an edited module in place.

    python policy_test.py SOURCE_DIR [COMPILED_FIXTURE_DIR]

SOURCE_DIR holds qorv_support.py; COMPILED_FIXTURE_DIR holds the package
cpkg with its compiled submodule cpkg._speed, built for this Python.
"""
import gc
import os
import shutil
import sys
import tempfile
import unittest

SOURCE_DIR = sys.argv.pop(1)
COMPILED_DIR = sys.argv.pop(1) if len(sys.argv) > 1 else None
sys.path.insert(0, SOURCE_DIR)
import qorv_support  # noqa: E402

PY2 = sys.version_info[0] < 3
sys.dont_write_bytecode = True  # an edit within the second must not run stale byte code


class UserModules(unittest.TestCase):
    """A scratch directory on sys.path for the user's modules; the modules
    imported from it go again after each case."""

    def setUp(self):
        self.kept = frozenset(sys.modules)
        self.dir = os.path.realpath(tempfile.mkdtemp())
        sys.path.insert(0, self.dir)

    def tearDown(self):
        sys.path.remove(self.dir)
        for name in [n for n in sys.modules if n not in self.kept]:
            del sys.modules[name]
        shutil.rmtree(self.dir)

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        if not os.path.isdir(os.path.dirname(path)):
            os.makedirs(os.path.dirname(path))
        with open(path, 'w') as f:
            f.write(text)
        if not PY2:
            import importlib
            importlib.invalidate_caches()
        return path

    def copy_compiled_package(self):
        if COMPILED_DIR is None:
            self.skipTest('no compiled fixture for this Python')
        shutil.copytree(os.path.join(COMPILED_DIR, 'cpkg'), os.path.join(self.dir, 'cpkg'))


# Each edit: what the module was, what it is after the edit, what was taken
# from it before the edit, what must hold afterwards, and the line said about
# what was not updated in place (None: nothing is said). b_user.f() answers
# edited.f() through its own 'import edited'.
RELOADS = [
    ('a function, wherever it was taken',
     'def f():\n    return 1\n',
     'def f():\n    return 2\n',
     'from edited import f\nimport b_user',
     'f() == 2 and edited.f() == 2 and b_user.f() == 2 and f is edited.f',
     None),
    ('defaults, document and attributes of a function',
     'def f(x=1):\n    "one"\n    return x\nf.tag = 1\n',
     'def f(x=2):\n    "two"\n    return x\nf.tag = 2\n',
     'from edited import f',
     'f() == 2 and f.__doc__ == "two" and f.tag == 2',
     None),
    ('methods and class attributes of an object made before',
     'class C(object):\n    size = 1\n    def m(self):\n        return 1\n    def gone(self):\n        return 0\n',
     'class C(object):\n    size = 2\n    def m(self):\n        return 2\n    def n(self):\n        return 3\n',
     'obj = edited.C()\ncallback = obj.m',
     'callback() == 2 and obj.n() == 3 and obj.size == 2 and not hasattr(obj, "gone") '
     'and type(edited.C()) is type(obj) is edited.C',
     None),
    ('static and class methods and properties',
     'class C(object):\n    @staticmethod\n    def s():\n        return 1\n    @classmethod\n    def c(cls):\n'
     '        return 1\n    @property\n    def p(self):\n        return 1\n',
     'class C(object):\n    @staticmethod\n    def s():\n        return 2\n    @classmethod\n    def c(cls):\n'
     '        return 2\n    @property\n    def p(self):\n        return 2\n',
     'obj = edited.C()\ns = edited.C.s',
     'obj.s() == obj.c() == obj.p == s() == 2',
     None),
    # super(C, self) names the class the module holds, which must be the
    # class of objects made before; a class new to the module derives from it.
    ('a base class, a subclass calling super, a subclass new to the module',
     'class B(object):\n    def m(self):\n        return "b"\nclass C(B):\n    def m(self):\n'
     '        return super(C, self).m() + "c"\n',
     'class B(object):\n    def m(self):\n        return "B"\nclass C(B):\n    def m(self):\n'
     '        return super(C, self).m() + "c"\nclass D(C):\n    pass\n',
     'obj = edited.C()',
     'obj.m() == "Bc" and edited.C().m() == "Bc" and isinstance(edited.D(), type(obj)) and edited.D().m() == "Bc"',
     None),
    ('a decorated function: the function its wrapper holds',
     'import functools\ndef deco(fn):\n    @functools.wraps(fn)\n    def wrapper():\n        return fn()\n'
     '    return wrapper\n@deco\ndef f():\n    return 1\n',
     'import functools\ndef deco(fn):\n    @functools.wraps(fn)\n    def wrapper():\n        return fn()\n'
     '    return wrapper\n@deco\ndef f():\n    return 2\n',
     'from edited import f',
     'f() == 2',
     None),
    # Python 2 cannot set a cell.
    ('a value a closure holds',
     'def make(n):\n    def f():\n        return n\n    return f\nf = make(1)\n',
     'def make(n):\n    def f():\n        return n\n    return f\nf = make(2)\n',
     'from edited import f',
     'f() == (1 if PY2 else 2)',
     'edited.f keeps the old values of n' if PY2 else None),
    ('a closure that changed shape stays as it was',
     'def make():\n    def f():\n        return 1\n    return f\nf = make()\n',
     'def make(n=2):\n    def f():\n        return n\n    return f\nf = make()\n',
     'from edited import f',
     'f() == 1 and edited.f() == 2',
     'edited.f is not updated in place, as the names it takes from enclosing code changed (none to n)'),
    ('a class whose slots changed stays as it was',
     'class C(object):\n    __slots__ = ("a",)\n    def m(self):\n        return 1\n',
     'class C(object):\n    __slots__ = ("a", "b")\n    def m(self):\n        return 2\n',
     'obj = edited.C()',
     'obj.m() == 1 and edited.C().m() == 2',
     'edited.C is not updated in place'),
    ('what the module took from elsewhere is never changed',
     'from posixpath import join\ndef f():\n    return 1\n',
     'from posixpath import split as join\ndef f():\n    return 2\n',
     'import posixpath',
     'posixpath.join("a", "b") == "a/b" and edited.join is posixpath.split and edited.f() == 2',
     None),
]
if not PY2:
    RELOADS.append(
        # Its cell names the class that the new code made.
        ('a method new to the class calling super() without arguments',
         'class B(object):\n    def m(self):\n        return "b"\nclass C(B):\n    pass\n',
         'class B(object):\n    def m(self):\n        return "b"\nclass C(B):\n    def m(self):\n'
         '        return super().m() + "c"\n',
         'obj = edited.C()',
         'obj.m() == "bc" and edited.C().m() == "bc"',
         None))


class ReloadInPlace(UserModules):
    def test_edits(self):
        for what, before, after, taken, holds, said in RELOADS:
            self.tearDown()
            self.setUp()
            path = self.write('edited.py', before)
            self.write('b_user.py', 'import edited\ndef f():\n    return edited.f()\n')
            namespace = {'edited': __import__('edited'), 'PY2': PY2}
            exec(taken, namespace)
            self.write('edited.py', after)
            notes = qorv_support._reload_modules_of_files(self.kept, [path])
            self.assertTrue(eval(holds, namespace), what)
            if said is None:
                self.assertEqual(notes, [], what)
            else:
                self.assertEqual(len(notes), 1, (what, notes))
                self.assertTrue(notes[0].startswith(said), (what, notes))

    def test_a_module_whose_new_code_fails_keeps_its_functions(self):
        path = self.write('edited.py', 'def f():\n    return 1\n')
        from edited import f
        self.write('edited.py', 'def f(:\n')
        stderr, sys.stderr = sys.stderr, _Text()
        try:
            notes = qorv_support._reload_modules_of_files(self.kept, [path])
        finally:
            printed, sys.stderr = sys.stderr.getvalue(), stderr
        self.assertEqual((notes, f()), ([], 1))
        self.assertIn('SyntaxError', printed)

    def test_an_edited_package_keeps_its_compiled_submodule(self):
        self.copy_compiled_package()
        import cpkg._speed
        path = self.write('cpkg/__init__.py', 'SEEN = "second"\n')
        notes = qorv_support._reload_modules_of_files(self.kept, [path])
        import cpkg._speed  # noqa: F811
        self.assertEqual((notes, cpkg.SEEN, cpkg._speed.answer()), ([], 'second', 42))

    def test_an_edited_compiled_module_is_said_to_keep_its_code(self):
        self.copy_compiled_package()
        import cpkg._speed
        notes = qorv_support._reload_modules_of_files(self.kept, [os.path.realpath(cpkg._speed.__file__)])
        self.assertEqual(len(notes), 1)
        self.assertTrue(notes[0].startswith('cpkg._speed is a compiled module'), notes)


class LettingGo(UserModules):
    def test_what_is_held_of_a_module_let_go_of_keeps_working(self):
        self.write('held.py', 'import time\ndef f():\n    return time.time() > 0\n'
                              'class C(object):\n    def m(self):\n        return time.time() > 0\n')
        import held
        function, method = held.f, held.C().m
        del held
        self.assertEqual(qorv_support._forget_own_modules(self.kept), [])
        gc.collect()
        self.assertNotIn('held', sys.modules)
        self.assertTrue(function() and method())

    def test_a_package_goes_with_the_modules_below_it(self):
        self.write('pkg/__init__.py', '')
        self.write('pkg/part.py', '')
        import pkg.part  # noqa: F401
        self.assertEqual(qorv_support._forget_own_modules(self.kept), [])
        self.assertFalse(set(['pkg', 'pkg.part']) & set(sys.modules))

    def test_a_package_with_a_compiled_module_below_it_is_kept_whole(self):
        self.copy_compiled_package()
        self.write('cpkg/part.py', '')
        import cpkg._speed
        import cpkg.part  # noqa: F401
        notes = qorv_support._forget_own_modules(self.kept)
        self.assertEqual(notes, ['cpkg is kept whole, with the modules below it, as cpkg._speed below it is a '
                                 'compiled module and cannot be imported afresh'])
        import cpkg._speed  # noqa: F811
        self.assertTrue('cpkg.part' in sys.modules and cpkg._speed.answer() == 42)


class _Text(object):
    def __init__(self):
        self.parts = []

    def write(self, text):
        self.parts.append(text)

    def getvalue(self):
        return ''.join(self.parts)


if __name__ == '__main__':
    unittest.main()
