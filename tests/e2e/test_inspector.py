"""WebKit's remote inspector, which its environment variables would open to
anyone who reaches the port: the program as users build it clears them, the
test build keeps them, and shows that they would work."""

import socket
import subprocess
import unittest
import urllib.request

from harness import BUILD, DEADLINE, START_PAGE, DesktopTestCase, Program, wait_until, web_processes

RELEASE = BUILD / "lectaro"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def inspector_variables(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        return [v for v in f.read().decode(errors="replace").split("\0")
                if v.startswith("WEBKIT_INSPECTOR")]


class RemoteInspector(DesktopTestCase):
    def test_the_test_build_opens_it_with_the_page_listed(self):
        port = free_port()
        app = Program(self.desktop, {"WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{port}"})
        self.addCleanup(app.close)
        listing = wait_until(lambda: listening(port) and urllib.request.urlopen(
            f"http://127.0.0.1:{port}/", timeout=DEADLINE).read().decode(), what="the inspector")
        self.assertIn(START_PAGE, listing)

    def test_the_program_as_users_build_it_opens_none(self):
        self.assertTrue(RELEASE.exists(), f"{RELEASE} is missing: build the default preset first")
        http_port, port = free_port(), free_port()
        channel = self.desktop.dir / "release-channel"
        env = dict(self.desktop.env, WEBKIT_INSPECTOR_HTTP_SERVER=f"127.0.0.1:{http_port}",
                   WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{port}", LECTARO_TEST_SOCKET=str(channel))
        stderr = self.desktop.dir / "release-stderr"
        with stderr.open("wb") as err:
            program = subprocess.Popen([str(RELEASE)], env=env, stdout=subprocess.DEVNULL,
                                       stderr=err)
        self.addCleanup(lambda: (program.terminate(), program.wait(DEADLINE)))
        # The inspector would be there from the first web context on, before any window.
        wait_until(lambda: self.desktop.run(["xdotool", "search", "--onlyvisible", "--pid",
                                             str(program.pid), "--name", "^Lectaro$"]).strip(),
                   what="the mapped window")
        page = wait_until(lambda: web_processes(program.pid), what="the page's web process")
        self.assertEqual([listening(http_port), listening(port)], [False, False])
        self.assertEqual(inspector_variables(page[0]), [])
        # Nor the test channel, which a test build has open by then.
        self.assertFalse(channel.exists())
        self.assertIsNone(program.poll())
        self.assertEqual(stderr.read_text(), "")


if __name__ == "__main__":
    unittest.main()
