"""The project server of the end-to-end tests: HTTP on the loopback, recording every request."""
import socket
import threading
import time


class SiteServer:
    def __init__(self, routes, host="127.0.0.1"):
        """routes: path (without query) -> (status, body bytes, seconds to spread the body over).
        The server listens on a port the system picks, so test runs side by side never meet;
        `url` is what the installer built for the tests takes in HEARTHVALE_E2E_SITEURL."""
        self.routes = routes
        self.requests = []  # (request line, [header lines])
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind((host, 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.url = f"http://{host}:{self.port}"
        self.running = True
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while self.running:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(conn,), daemon=True).start()

    def _answer(self, conn):
        with conn:
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                data += chunk
            head = data.split(b"\r\n\r\n")[0].decode("latin-1").split("\r\n")
            self.requests.append((head[0], head[1:]))
            target = head[0].split(" ")[1] if len(head[0].split(" ")) > 1 else "/"
            status, body, spread = self.routes.get(target.split("?")[0], (404, b"not found", 0))
            reason = "OK" if status == 200 else "Not Found"
            conn.sendall(f"HTTP/1.0 {status} {reason}\r\nContent-Length: {len(body)}\r\n\r\n".encode())
            if spread:
                step = max(1, len(body) // 20)
                for i in range(0, len(body), step):
                    conn.sendall(body[i:i + step])
                    time.sleep(spread / 20)
            else:
                conn.sendall(body)

    def queries(self, path):
        return [line.split(" ")[1].split("?", 1)[1] for line, _ in self.requests
                if line.split(" ")[1].startswith(path + "?")]

    def wait_for(self, predicate, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if predicate():
                return True
            time.sleep(0.2)
        return False

    def stop(self):
        self.running = False
        self.sock.close()
