#!/usr/bin/env python3
"""The include check (cmake/check_layers.py) on small source trees of its own: it must fail on
an include outside a library's direct dependencies (and what they re-export), on a file no library
lists and on libraries that depend on each other, and pass what the declarations allow."""
import json
import os
import subprocess
import sys
import tempfile
import shutil
import unittest

CMAKE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'cmake')
CHECKER = os.path.join(CMAKE_DIR, 'check_layers.py')


class CheckLayersTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)
        self.root = os.path.join(self.work.name, 'src')
        self.libraries = {}

    def file(self, path, text=''):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'w', encoding='utf-8') as f:
            f.write(text)
        return full

    def library(self, name, folder, files, depends=(), exports=()):
        self.libraries[name] = {'folder': folder, 'list': os.path.join(self.root, folder, 'CMakeLists.txt'),
                                'depends': list(depends), 'exports': list(exports),
                                'files': [os.path.join(self.root, folder, f) for f in files]}

    def check(self, target):
        layers = os.path.join(self.work.name, 'layers.json')
        with open(layers, 'w', encoding='utf-8') as f:
            json.dump({'root': self.root, 'libraries': self.libraries}, f)
        stamp = os.path.join(self.work.name, target + '.stamp')
        if os.path.exists(stamp):
            os.remove(stamp)
        run = subprocess.run([sys.executable, CHECKER, layers, target, stamp], capture_output=True, text=True)
        return run.returncode, run.stderr, os.path.exists(stamp)

    def base_tree(self):
        self.file('platform/result.h')
        self.file('platform/url/url.h', '#include "platform/result.h"\n')
        self.file('platform/url/url.cpp', '#include "platform/url/url.h"\n#include <string>\n#include "url_local.h"\n')
        self.file('platform/url/url_local.h')
        self.file('print/paper.h', '#include "platform/url/url.h"\n')
        self.file('platform/gtk/gtk_shell.h')
        self.library('quorvane_platform', 'platform', ['result.h'])
        self.library('quorvane_platform_url', 'platform/url', ['url.h', 'url.cpp', 'url_local.h'], ['quorvane_platform'])
        self.library('quorvane_print', 'print', ['paper.h'], ['quorvane_platform_url'])
        self.library('quorvane_platform_gtk', 'platform/gtk', ['gtk_shell.h'])

    def test_passes_own_folder_declared_and_foreign_headers_and_touches_the_stamp(self):
        self.base_tree()
        for target in ('quorvane_platform_url', 'quorvane_print'):
            code, errors, stamped = self.check(target)
            self.assertEqual((code, errors), (0, ''), target)
            self.assertTrue(stamped, target)

    def test_reaches_a_dependencys_dependency_only_where_it_is_re_exported(self):
        self.base_tree()
        self.file('print/paper.cpp', '#include "platform/result.h"\n')
        self.libraries['quorvane_print']['files'].append(os.path.join(self.root, 'print/paper.cpp'))
        code, errors, _ = self.check('quorvane_print')
        self.assertEqual(code, 1)
        self.assertIn('src/print/paper.cpp:1: error: includes "platform/result.h" of platform/, '
                      'but quorvane_print does not depend on quorvane_platform', errors)
        # Declared by the library that hands it on, it is reached, also through a chain of them.
        self.libraries['quorvane_platform_url']['exports'] = ['quorvane_platform']
        self.assertEqual(self.check('quorvane_print'), (0, '', True))
        self.library('quorvane_receipts', 'receipts', [], ['quorvane_print'])
        self.file('receipts/receipt.h', '#include "platform/result.h"\n')
        self.libraries['quorvane_receipts']['files'] = [os.path.join(self.root, 'receipts/receipt.h')]
        self.assertEqual(self.check('quorvane_receipts')[0], 1)
        self.libraries['quorvane_print']['exports'] = ['quorvane_platform_url']
        self.assertEqual(self.check('quorvane_receipts')[0], 0)

    def cycles(self):
        layers = os.path.join(self.work.name, 'layers.json')
        with open(layers, 'w', encoding='utf-8') as f:
            json.dump({'root': self.root, 'libraries': self.libraries}, f)
        run = subprocess.run([sys.executable, CHECKER, '--cycles', layers], capture_output=True, text=True)
        return run.returncode, run.stderr

    def test_cycles_and_stray_exports_are_refused_by_name(self):
        cases = [
            ('no cycle', lambda: None, 0, ''),
            ('two libraries', lambda: self.libraries['quorvane_platform']['depends'].append('quorvane_platform_url'),
             1, 'cycle: quorvane_platform -> quorvane_platform_url -> quorvane_platform'),
            ('three libraries', lambda: self.libraries['quorvane_platform']['depends'].append('quorvane_print'),
             1, 'cycle: quorvane_platform -> quorvane_print -> quorvane_platform_url -> quorvane_platform'),
            ('itself', lambda: self.libraries['quorvane_print']['depends'].append('quorvane_print'),
             1, 'cycle: quorvane_print -> quorvane_print'),
            ('an export it does not depend on', lambda: self.libraries['quorvane_print']['exports'].append('quorvane_platform'),
             1, 'quorvane_print re-exports quorvane_platform, which it does not depend on'),
        ]
        for name, change, code, message in cases:
            with self.subTest(name):
                self.base_tree()
                change()
                result = self.cycles()
                self.assertEqual(result[0], code, result[1])
                self.assertIn(message, result[1])

    @unittest.skipUnless(shutil.which('cmake'), 'needs cmake')
    def test_a_cycle_fails_the_configure_step_naming_it(self):
        project = os.path.join(self.work.name, 'project')
        for folder, depends in (('a', 'quorvane_b'), ('b', 'quorvane_a')):
            os.makedirs(os.path.join(project, 'src', folder))
            with open(os.path.join(project, 'src', folder, folder + '.h'), 'w', encoding='utf-8'):
                pass
            with open(os.path.join(project, 'src', folder, 'CMakeLists.txt'), 'w', encoding='utf-8') as f:
                f.write(f'quorvane_library(quorvane_{folder} HEADERS {folder}.h DEPENDS {depends})\n')
        with open(os.path.join(project, 'CMakeLists.txt'), 'w', encoding='utf-8') as f:
            f.write('cmake_minimum_required(VERSION 3.25)\nproject(cycle NONE)\n'
                    f'include({os.path.join(os.path.abspath(CMAKE_DIR), "Layers.cmake")})\n'
                    'add_subdirectory(src/a)\nadd_subdirectory(src/b)\n')
        run = subprocess.run(['cmake', '-S', project, '-B', os.path.join(project, 'build')],
                             capture_output=True, text=True)
        self.assertNotEqual(run.returncode, 0)
        # CMake folds long messages: compare the words.
        self.assertIn('cycle: quorvane_a -> quorvane_b -> quorvane_a', ' '.join(run.stderr.split()))

    def test_fails_on_an_include_outside_its_dependencies_naming_file_line_and_library(self):
        cases = [
            # a facility including a core folder
            ('platform/url/url.cpp', '#include "platform/url/url.h"\n  #  include "print/paper.h"\n',
             'quorvane_platform_url', 'src/platform/url/url.cpp:2: error: includes "print/paper.h" of print/, '
                                      'but quorvane_platform_url does not depend on quorvane_print'),
            # a core folder including a backend header, in angle brackets
            ('print/paper.h', '#include <platform/gtk/gtk_shell.h>\n',
             'quorvane_print', 'src/print/paper.h:1: error: includes "platform/gtk/gtk_shell.h" of platform/gtk/, '
                               'but quorvane_print does not depend on quorvane_platform_gtk'),
            # a folder that no library holds
            ('print/paper.h', '#include "tools/helper.h"\n',
             'quorvane_print', 'src/print/paper.h:1: error: includes "tools/helper.h" of tools/, '
                               'which no library of this build holds'),
        ]
        for path, text, target, expected in cases:
            with self.subTest(path=path, text=text):
                self.base_tree()
                self.file('tools/helper.h')
                self.file(path, text)
                code, errors, stamped = self.check(target)
                self.assertEqual(code, 1)
                self.assertIn(expected, errors)
                self.assertFalse(stamped)

    def test_a_configured_header_belongs_to_the_folder_of_its_template(self):
        self.base_tree()
        self.file('config/build_settings.h.in')
        self.library('quorvane_config', 'config', ['build_settings.h.in'])
        self.file('print/paper.h', '#include "config/build_settings.h"\n')
        code, errors, _ = self.check('quorvane_print')
        self.assertEqual(code, 1)
        self.assertIn('does not depend on quorvane_config', errors)
        self.libraries['quorvane_print']['depends'].append('quorvane_config')
        self.assertEqual(self.check('quorvane_print')[0], 0)

    def test_fails_on_a_source_file_no_library_of_its_folder_lists(self):
        self.base_tree()
        self.file('platform/url/url_extra.h', '#include "print/paper.h"\n')
        self.file('platform/url/notes.md')
        code, errors, _ = self.check('quorvane_platform_url')
        self.assertEqual(code, 1)
        self.assertIn('src/platform/url/url_extra.h: error: listed by no library of platform/url/', errors)
        self.assertNotIn('notes.md', errors)


if __name__ == '__main__':
    unittest.main()
