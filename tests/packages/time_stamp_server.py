#!/usr/bin/env python3
"""A time-stamping authority on loopback for signing test packages: every
POST is an RFC 3161 request, answered by `openssl ts -reply` with a fixture
authority's key. It binds a port the system chooses, writes it to
--port-file, and stops after --requests answers or --seconds, whichever
comes first, so a signing step can never leave it behind for long."""
import argparse
import http.server
import os
import re
import subprocess
import sys
import tempfile
import time

CONFIG = """
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = {work}/serial
signer_cert = {fixtures}/{tsa}.pem
certs = {work}/above-signer.pem
signer_key = {fixtures}/{tsa}.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.55555.1.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


def write_certificates_above_signer(fixtures, tsa, path):
    chain = os.path.join(fixtures, tsa + "-chain.pem")
    if not os.path.exists(chain):
        chain = os.path.join(fixtures, tsa + ".pem")
    with open(chain) as source:
        blocks = re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----\n?", source.read(), re.S)
    with open(os.path.join(fixtures, tsa + ".pem")) as source:
        own = source.read().strip()
    with open(path, "w") as out:
        out.write("".join(block for block in blocks if block.strip() != own))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--tsa", default="test-tsa")
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--requests", type=int, default=4)
    parser.add_argument("--seconds", type=float, default=60)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "serial"), "w") as serial:
            serial.write("01\n")
        # The certificates above the authority's own: `openssl ts` adds the
        # signer's certificate itself, and a second copy of it is refused.
        write_certificates_above_signer(args.fixtures, args.tsa, os.path.join(work, "above-signer.pem"))
        config = os.path.join(work, "tsa.cnf")
        with open(config, "w") as out:
            text = CONFIG.format(work=work, fixtures=os.path.abspath(args.fixtures), tsa=args.tsa)
            if os.path.getsize(os.path.join(work, "above-signer.pem")) == 0:
                text = text.replace("certs = {}/above-signer.pem\n".format(work), "")
            out.write(text)

        answered = [0]

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                answered[0] += 1
                query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                request_file, reply_file = os.path.join(work, "q.tsq"), os.path.join(work, "r.tsr")
                with open(request_file, "wb") as out:
                    out.write(query)
                done = subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile", request_file,
                                       "-out", reply_file], capture_output=True)
                if done.returncode != 0:
                    sys.stderr.write(done.stderr.decode(errors="replace"))
                    self.send_error(500)
                    return
                with open(reply_file, "rb") as answer:
                    body = answer.read()
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *unused):
                pass

        server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        server.timeout = 0.5
        with open(args.port_file + ".tmp", "w") as out:
            out.write(str(server.server_address[1]))
        os.replace(args.port_file + ".tmp", args.port_file)
        deadline = time.monotonic() + args.seconds
        while answered[0] < args.requests and time.monotonic() < deadline:
            server.handle_request()
        server.server_close()


if __name__ == "__main__":
    main()
