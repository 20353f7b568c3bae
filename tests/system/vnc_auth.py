"""Signs in to a VNC server as a viewer does (RFB 3.8, VNC authentication) and prints what the
server offered and answered: "types=2 result=ok" or "types=2 result=refused" (types: the
security types offered, 1 = none, 2 = password). DES through the openssl command, whose legacy
provider has it.

usage: vnc_auth.py PORT PASSWORD
"""
import socket
import subprocess
import sys


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise SystemExit("the server closed the connection")
        data += chunk
    return data


def vnc_response(password, challenge):
    # The key is the password (8 bytes, NUL-padded) with the bits of each byte reversed.
    key = bytes(int(f"{b:08b}"[::-1], 2) for b in password.encode()[:8].ljust(8, b"\0"))
    out = subprocess.run(
        ["openssl", "enc", "-des-ecb", "-nopad", "-K", key.hex(), "-provider", "legacy", "-provider", "default"],
        input=challenge, capture_output=True, check=True)
    return out.stdout


def main():
    port, password = int(sys.argv[1]), sys.argv[2]
    with socket.create_connection(("127.0.0.1", port), timeout=20) as sock:
        version = recv_exact(sock, 12)
        if not version.startswith(b"RFB "):
            raise SystemExit(f"not a VNC server: {version!r}")
        sock.sendall(b"RFB 003.008\n")
        count = recv_exact(sock, 1)[0]
        if count == 0:
            raise SystemExit("the server refused the connection")
        types = list(recv_exact(sock, count))
        offered = ",".join(str(t) for t in types)
        if 2 not in types:
            print(f"types={offered} result=no-password")
            return
        sock.sendall(bytes([2]))
        challenge = recv_exact(sock, 16)
        sock.sendall(vnc_response(password, challenge))
        result = int.from_bytes(recv_exact(sock, 4), "big")
        print(f"types={offered} result={'ok' if result == 0 else 'refused'}")


main()
