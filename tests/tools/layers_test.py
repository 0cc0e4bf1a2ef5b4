#!/usr/bin/env python3
"""The write check of layers.py on the small tree in tests/layers/writes: it finds each new
write-mode open in any spelling, passes the saver, the allowed places, reads, comments and
tests, and names an allowed place that is gone."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import layers  # noqa: E402

FIXTURE = os.path.join(HERE, "..", "layers", "writes")


class WriteCheck(unittest.TestCase):
    def test_finds_every_new_write_and_only_those(self):
        allowed = {("console/shell/log.cpp", 'fopen(path, "a")'): "an append-only log"}
        problems = layers.check_writes(FIXTURE, allowed)
        found = sorted(p.split(": ")[0] for p in problems)
        self.assertEqual(found, ["console/shell/notes.cpp:12", "console/shell/notes.cpp:14",
                                 "console/shell/notes.cpp:15", "console/shell/notes.cpp:18"])

    def test_an_allowed_write_that_is_gone_is_named(self):
        allowed = {("console/shell/log.cpp", 'fopen(path, "a")'): "an append-only log",
                   ("console/shell/gone.cpp", "fopen"): "removed since"}
        problems = layers.check_writes(FIXTURE, allowed)
        self.assertIn('console/shell/gone.cpp: the allowed write "fopen" is no longer there: drop it from the list',
                      problems)

    def test_without_the_allowance_the_log_is_found_too(self):
        problems = layers.check_writes(FIXTURE, {})
        self.assertTrue(any(p.startswith("console/shell/log.cpp:5:") for p in problems), problems)


if __name__ == "__main__":
    unittest.main()
