"""An org's discovery documents and key sets on a free loopback port, for the token-validation tests.

The test drives it through JSON posts under /_control/:
  key      {"name", "kid", "x5c": bool, "bits", "exponent"}   makes an RSA key (cryptography; 2048 bits and
                                          exponent 65537 unless given) and answers its public JWK; with
                                          "x5c" the JWK also carries a self-signed certificate chain and
                                          "key_ops", as published key sets do
  forge    {"n", "claims", "headers"}     answers {"token"} that verifies with modulus n (base64url) and
                                          exponent 1: its RS256 signature is the padded digest itself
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
import hashlib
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
    private_key = rsa.generate_private_key(public_exponent=spec.get("exponent", 65537),
                                           key_size=spec.get("bits", 2048))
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


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


# DER of DigestInfo for SHA-256, up to the digest (RFC 8017, 9.2).
SHA256_DIGEST_INFO = bytes.fromhex("3031300d060960864801650304020105000420")


def forge(spec):
    text = spec["n"]
    modulus = int.from_bytes(base64.urlsafe_b64decode(text + "=" * (-len(text) % 4)), "big")
    size = (modulus.bit_length() + 7) // 8
    header = {"alg": "RS256", "typ": "JWT", **spec.get("headers", {})}
    signing_input = (b64url(json.dumps(header).encode()) + "." +
                     b64url(json.dumps(spec.get("claims", {})).encode()))
    digest_info = SHA256_DIGEST_INFO + hashlib.sha256(signing_input.encode()).digest()
    encoded = b"\x00\x01" + b"\xff" * (size - 3 - len(digest_info)) + b"\x00" + digest_info
    return {"token": signing_input + "." + b64url(encoded)}


class Handler(loopback_server.QuietHandler):
    def do_POST(self):
        spec = json.loads(self.read_body() or b"{}")
        command = self.path[len("/_control/"):] if self.path.startswith("/_control/") else ""
        if command == "key":
            result = make_key(spec)
        elif command == "sign":
            result = sign(spec)
        elif command == "forge":
            result = forge(spec)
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
