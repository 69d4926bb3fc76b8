#!/usr/bin/env python3
"""scripts/check_layout.py against small synthetic trees: each case plants one
fault (a cycle, a climbing include, an undeclared include, production code
using the test support) and expects the check to fail with its line."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', '..', 'scripts',
                     'check_layout.py')


class Tree:
    """A source root with a build directory beside it and its compile commands."""

    def __init__(self, tmp):
        self.root = os.path.join(tmp, 'src')
        self.build = os.path.join(tmp, 'build')
        os.makedirs(self.build)
        self.entries = []

    def file(self, rel, text=''):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w') as f:
            f.write(text)

    def compile(self, rel, target_dir, includes):
        flags = ' '.join('-I' + os.path.join(self.root, d) for d in includes)
        obj = f'{target_dir}/CMakeFiles/t.dir/{os.path.basename(rel)}.o'
        self.entries.append({'directory': self.build, 'file': os.path.join(self.root, rel),
                             'command': f'/usr/bin/c++ {flags} -o {obj} -c {os.path.join(self.root, rel)}'})

    def check(self):
        with open(os.path.join(self.build, 'compile_commands.json'), 'w') as f:
            json.dump(self.entries, f)
        r = subprocess.run([sys.executable, CHECK, self.build, '--root', self.root],
                           capture_output=True, text=True, timeout=60)
        return r.returncode, r.stderr


def layered(tree):
    """camera/low and camera/high: high includes low, nothing goes back."""
    tree.file('camera/low/low.h', '#pragma once\nint low();\n')
    tree.file('camera/low/low.cpp', '#include "low.h"\nint low() { return 1; }\n')
    tree.file('camera/high/high.h', '#pragma once\n#include "low.h"\n')
    tree.file('camera/high/high.cpp', '#include "high.h"\n#include <vector>\n')
    tree.compile('camera/low/low.cpp', 'camera/low', ['camera/low'])
    tree.compile('camera/high/high.cpp', 'camera/high', ['camera/high', 'camera/low'])


class CheckLayout(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.tree = Tree(self.tmp.name)
        layered(self.tree)

    def tearDown(self):
        self.tmp.cleanup()

    def test_a_layered_tree_passes(self):
        rc, err = self.tree.check()
        self.assertEqual(rc, 0, err)

    def test_a_planted_cycle_fails(self):
        # low reaches back into high: through a source, and through a header.
        for rel, text in (('camera/low/low.cpp', '#include "low.h"\n#include "high.h"\n'),
                          ('camera/low/low.h', '#pragma once\n#include "high.h"\n')):
            with self.subTest(planted_in=rel):
                tree = Tree(tempfile.mkdtemp(dir=self.tmp.name))
                layered(tree)
                tree.file(rel, text)
                tree.entries[0]['command'] = tree.entries[0]['command'].replace(
                    '-I' + os.path.join(tree.root, 'camera/low'),
                    '-I' + os.path.join(tree.root, 'camera/low') + ' -I' + os.path.join(tree.root, 'camera/high'))
                rc, err = tree.check()
                self.assertEqual(rc, 1, err)
                self.assertIn('include cycle between camera/high, camera/low', err)
                self.assertIn('camera/low -> camera/high', err)

    def test_a_cycle_through_three_folders_names_each_edge(self):
        t = self.tree
        t.file('camera/mid/mid.h', '#pragma once\n#include "low.h"\n')
        t.file('camera/mid/mid.cpp', '#include "mid.h"\n')
        t.file('camera/low/low.cpp', '#include "low.h"\n#include "high.h"\n')
        t.file('camera/high/high.h', '#pragma once\n#include "mid.h"\n')
        t.entries = []
        t.compile('camera/low/low.cpp', 'camera/low', ['camera/low', 'camera/high', 'camera/mid'])
        t.compile('camera/mid/mid.cpp', 'camera/mid', ['camera/mid', 'camera/low'])
        t.compile('camera/high/high.cpp', 'camera/high', ['camera/high', 'camera/mid', 'camera/low'])
        rc, err = t.check()
        self.assertEqual(rc, 1, err)
        self.assertIn('include cycle between camera/high, camera/low, camera/mid', err)
        for edge in ('camera/high -> camera/mid', 'camera/mid -> camera/low', 'camera/low -> camera/high'):
            self.assertIn(edge, err)

    def test_an_include_climbing_out_of_its_folder_fails(self):
        self.tree.file('camera/high/high.cpp', '#include "../low/low.h"\n')
        rc, err = self.tree.check()
        self.assertEqual(rc, 1, err)
        self.assertIn('camera/high/high.cpp: include "../low/low.h" climbs out of its folder', err)

    def test_a_header_needing_an_undeclared_folder_fails(self):
        # side.h of high includes extra.h, which only high's user can find.
        t = self.tree
        t.file('camera/extra/extra.h', '#pragma once\n')
        t.file('camera/extra/extra.cpp', '#include "extra.h"\n')
        t.file('camera/high/side.h', '#pragma once\n#include "extra.h"\n')
        t.file('camera/user/user.cpp', '#include "side.h"\n')
        t.compile('camera/extra/extra.cpp', 'camera/extra', ['camera/extra'])
        t.compile('camera/user/user.cpp', 'camera/user', ['camera/high', 'camera/low', 'camera/extra'])
        rc, err = t.check()
        self.assertEqual(rc, 1, err)
        self.assertIn('camera/high/side.h: includes camera/extra/extra.h of camera/extra, '
                      'which camera/high does not declare', err)

    def test_production_code_including_the_test_support_fails(self):
        t = self.tree
        t.file('camera/streamer/fakes/fake.h', '#pragma once\n')
        t.file('camera/streamer/fakes/fake.cpp', '#include "fake.h"\n#include "low.h"\n')
        t.file('camera/platform/board/board.cpp', '#include "fake.h"\n')
        t.compile('camera/streamer/fakes/fake.cpp', 'camera/streamer/fakes', ['camera/streamer/fakes', 'camera/low'])
        t.compile('camera/platform/board/board.cpp', 'camera/platform/board',
                  ['camera/platform/board', 'camera/streamer/fakes'])
        rc, err = t.check()
        self.assertEqual(rc, 1, err)
        self.assertIn('camera/platform/board/board.cpp: production code includes the test support header '
                      'camera/streamer/fakes/fake.h', err)

    def test_tests_and_an_executables_main_may_include_what_they_link(self):
        t = self.tree
        # A test includes both folders and climbs; main.cpp in low/ belongs to
        # the executable built by camera/ and may include high.
        t.file('camera/low/tests/low_test.cpp', '#include "../low.h"\n#include "high.h"\n')
        t.file('camera/low/main.cpp', '#include "high.h"\n')
        t.compile('camera/low/tests/low_test.cpp', 'camera/low/tests', ['camera/low', 'camera/high'])
        t.compile('camera/low/main.cpp', 'camera', ['camera/low', 'camera/high'])
        rc, err = t.check()
        self.assertEqual(rc, 0, err)

    def test_includes_in_comments_do_not_count(self):
        self.tree.file('camera/low/low.cpp', '#include "low.h"\n// #include "high.h"\n/* #include "high.h" */\n')
        rc, err = self.tree.check()
        self.assertEqual(rc, 0, err)

    def test_unreadable_compile_commands_are_an_error_of_their_own(self):
        for text in (None, '{not json', '{"a": 1}'):
            with self.subTest(text=text):
                build = tempfile.mkdtemp(dir=self.tmp.name)
                if text is not None:
                    with open(os.path.join(build, 'compile_commands.json'), 'w') as f:
                        f.write(text)
                r = subprocess.run([sys.executable, CHECK, build, '--root', self.tree.root],
                                   capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn('cannot read', r.stderr)


if __name__ == '__main__':
    unittest.main()
