"""Collects the checks of one end-to-end test and prints its closing line."""


class Checks:
    def __init__(self, name):
        self.name = name
        self.count = 0
        self.failed = []

    def __call__(self, ok, what):
        self.count += 1
        if not ok:
            self.failed.append(what)

    def close_and_check_exit(self, session, window):
        """Closes the window as the player does and checks the program ends with code 0."""
        session.close_window(window)
        code = session.wait_exit()
        self(code == 0, f"exit code {code}")

    def report(self):
        for f in self.failed:
            print("FAIL:", f)
        print(f"{self.name}: {self.count - len(self.failed)} passed, {len(self.failed)} failed")
        return 1 if self.failed else 0
