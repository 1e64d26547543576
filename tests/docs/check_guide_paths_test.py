#!/usr/bin/env python3
"""The guide's path check on pages of its own: a moved file is caught, what exists passes."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_guide_paths  # noqa: E402


class GuidePathsTest(unittest.TestCase):
    def missing(self, text):
        with tempfile.NamedTemporaryFile('w', suffix='.md', delete=False, encoding='utf-8') as page:
            page.write(text)
        self.addCleanup(os.remove, page.name)
        return check_guide_paths.missing_paths([page.name])

    def test_existing_names_pass_in_every_form_the_guide_uses(self):
        self.assertEqual(self.missing('`src/lib.cpp`, `scripts/test.sh`, `tests/e2e/`, `print/print_queue.cpp`,\n'
                                      '`site_windows/desk_page.*`, `src/lib.cpp:12`, `docs/<page>.md`,\n'
                                      '`build/development/x`, `https://localhost:47831/club`, `print_html`\n'), [])

    def test_a_name_of_nothing_is_reported_with_its_line(self):
        missing = self.missing('fine `src/lib.cpp`\nmoved `src/print/print_line.cpp` and `print/gone/`\n')
        self.assertEqual(len(missing), 2, missing)
        self.assertIn(':2: names `src/print/print_line.cpp`', missing[0])
        self.assertIn('`print/gone/`', missing[1])

    def test_the_guide_itself(self):
        self.assertEqual(check_guide_paths.main(), 0)

    def test_the_guide_stays_readable_in_an_hour_and_links_its_pages(self):
        docs = os.path.join(check_guide_paths.ROOT, 'docs')
        with open(os.path.join(docs, 'architecture.md'), encoding='utf-8') as f:
            guide = f.read()
        self.assertLessEqual(guide.count('\n'), 400, 'docs/architecture.md: move detail to a page of its own')
        for page in sorted(os.listdir(docs)):
            if page.endswith('.md') and page != 'architecture.md':
                self.assertIn(f']({page})', guide, f'the guide does not link docs/{page}')


if __name__ == '__main__':
    unittest.main()
