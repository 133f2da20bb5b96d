"""An org's discovery documents and key sets on a free loopback port, for the token-validation tests.

The test drives it through JSON posts under /_control/:
  key      {"name", "kid", "x5c": bool}   makes an RSA key (cryptography) and answers its public JWK; with
                                          "x5c" the JWK also carries a self-signed certificate chain and
                                          "key_ops", as published key sets do
  sign     {"key", "claims", "headers", "alg"}   answers {"token"} signed with that key by PyJWT; "headers"
                                          holds the extra header members ("kid", "typ", ...)
  route    {"path", ...}                  what GET <path> answers: {"json": value} or {"text", "contentType"},
                                          with "status" (200), "padding" (that many spaces after a JSON body),
                                          {"redirect": url} (302), or {"drop": true} (close without answering).
                                          Every "{base}" in the texts becomes this server's base URL.
  requests                                answers the GET requests served since the last call (path,
                                          User-Agent and all header fields, in order) and forgets them
  reset                                   forgets routes and requests

Prints "READY <port>" on standard output once it listens.
"""

import base64
import datetime
import json
import sys
import threading

import jwt
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import NameOID

sys.dont_write_bytecode = True
import loopback_server  # noqa: E402


def b64url_uint(value):
    data = value.to_bytes((value.bit_length() + 7) // 8, "big")
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.keys = {}
        self.routes = {}
        self.requests = []
        self.base = ""


STATE = State()


def substitute(value):
    if isinstance(value, str):
        return value.replace("{base}", STATE.base)
    if isinstance(value, list):
        return [substitute(item) for item in value]
    if isinstance(value, dict):
        return {key: substitute(item) for key, item in value.items()}
    return value


def make_key(spec):
    private_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    numbers = private_key.public_key().public_numbers()
    jwk = {"kty": "RSA", "kid": spec["kid"], "use": "sig", "alg": "RS256", "n": b64url_uint(numbers.n),
           "e": b64url_uint(numbers.e)}
    if spec.get("x5c"):
        name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Quarnel test signing key")])
        now = datetime.datetime.now(datetime.timezone.utc)
        certificate = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
                       .public_key(private_key.public_key()).serial_number(x509.random_serial_number())
                       .not_valid_before(now - datetime.timedelta(days=1))
                       .not_valid_after(now + datetime.timedelta(days=1))
                       .sign(private_key, hashes.SHA256()))
        der = certificate.public_bytes(serialization.Encoding.DER)
        jwk["x5c"] = [base64.b64encode(der).decode()]
        jwk["key_ops"] = ["verify"]
    with STATE.lock:
        STATE.keys[spec["name"]] = private_key
    return jwk


def sign(spec):
    with STATE.lock:
        private_key = STATE.keys[spec["key"]]
    pem = private_key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                    serialization.NoEncryption())
    token = jwt.encode(spec.get("claims", {}), pem, algorithm=spec.get("alg", "RS256"),
                       headers=spec.get("headers") or None)
    return {"token": token}


class Handler(loopback_server.QuietHandler):
    def do_POST(self):
        spec = json.loads(self.read_body() or b"{}")
        command = self.path[len("/_control/"):] if self.path.startswith("/_control/") else ""
        if command == "key":
            result = make_key(spec)
        elif command == "sign":
            result = sign(spec)
        elif command == "route":
            with STATE.lock:
                STATE.routes[spec["path"]] = spec
            result = {}
        elif command == "requests":
            with STATE.lock:
                result, STATE.requests = STATE.requests, []
        elif command == "reset":
            with STATE.lock:
                STATE.routes, STATE.requests = {}, []
            result = {}
        else:
            self.answer(404, b"no such command", "text/plain")
            return
        self.answer(200, json.dumps(result).encode(), "application/json")

    def do_GET(self):
        with STATE.lock:
            STATE.requests.append({"path": self.path, "userAgent": self.headers.get("User-Agent"),
                                   "headers": self.header_fields()})
            route = STATE.routes.get(self.path)
        if route is None:
            self.answer(404, b"<html><body>Not found</body></html>", "text/html")
        elif route.get("drop"):
            self.drop()
        elif "redirect" in route:
            self.answer(302, b"", "text/plain", [("Location", substitute(route["redirect"]))])
        elif "json" in route:
            body = json.dumps(substitute(route["json"])).encode() + b" " * route.get("padding", 0)
            self.answer(route.get("status", 200), body, "application/json")
        else:
            self.answer(route.get("status", 200), substitute(route.get("text", "")).encode(),
                        route.get("contentType", "text/plain"))


def main():
    server = loopback_server.make_server(Handler)
    STATE.base = "http://127.0.0.1:%d" % server.port
    loopback_server.announce_and_serve(server)


if __name__ == "__main__":
    sys.exit(main())
