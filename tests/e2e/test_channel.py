"""The test channel itself: a socket for its owner alone whatever the umask,
a stale one replaced at start and its file gone at exit, and an error reply,
not an abort, for a request of the wrong shape."""

import json
import os
import socket
import stat
import unittest

from harness import Desktop, Program, ProgramTestCase

# (request line, as sent)
WRONG_SHAPES = ['{"host": 5}', '{"host": null}', '{"host": ["windows"]}', '{"host": {}}',
                '{"other": "windows"}', "7", "[1]", "null", "not json"]


class ChannelFile(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)

    def test_replaces_a_stale_socket_is_its_owners_alone_and_goes_at_exit(self):
        path = self.desktop.dir / "channel"
        # What a killed run leaves: a socket file that nothing listens on.
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as stale:
            stale.bind(str(path))
        old = os.umask(0)
        try:
            app = Program(self.desktop, socket_path=path)
        finally:
            os.umask(old)
        self.addCleanup(app.close)
        mode = os.stat(path).st_mode
        self.assertTrue(stat.S_ISSOCK(mode))
        self.assertEqual(oct(stat.S_IMODE(mode)), oct(0o600))
        app.close()
        self.assertEqual(app.process.returncode, 0, app.stderr())
        self.assertFalse(path.exists())


class ChannelRequests(ProgramTestCase):
    def request(self, line):
        self.app.conn.sendall((line + "\n").encode())
        return json.loads(self.app.reader.readline())

    def test_a_request_of_the_wrong_shape_gets_an_error_reply(self):
        for line in WRONG_SHAPES:
            with self.subTest(line):
                self.assertEqual(self.request(line),
                                 {"error": 'a request is one JSON string or {"host": "windows"}'})
        self.assertTrue(self.app.alive(), self.app.stderr())
        self.assertEqual(self.app.page("return 1 + 1"), 2)
        self.assertIn("Lectaro", [w["title"] for w in self.request('{"host": "windows"}')["value"]])


if __name__ == "__main__":
    unittest.main()
