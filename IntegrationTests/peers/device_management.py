"""What an org does with device-management certificates, for the management-hint tests.

  issuer-dn CERT...            prints, one line per certificate (PEM or DER), the Base64 of its issuer name
                               normalised as the org names it in "issuerDN": the name re-encoded as DER, RDNs in
                               order, every string value a UTF8String with outer white space removed, inner runs
                               collapsed to one space and ASCII letters upper-cased
  make-cert OUT SPEC           writes a self-signed P-256 certificate (DER) whose subject and issuer are SPEC, a
                               JSON list of RDNs, each a list of [oid, value, type] with type "utf8" or "printable"
  verify-hint TOKEN AUD NONCE  checks a management hint with PyJWT against the key of its "x5c" certificate and
                               prints its header and payload as one JSON object {"header", "payload"}
"""

import base64
import datetime
import json
import re
import sys

import jwt
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.name import _ASN1Type
from cryptography.x509.oid import ObjectIdentifier

WHITE_SPACE = re.compile(r"[ \t\n\v\f\r]+")


def normalized_text(text):
    collapsed = WHITE_SPACE.sub(" ", text).strip(" ")
    return "".join(c.upper() if "a" <= c <= "z" else c for c in collapsed)


def normalized_issuer(certificate):
    rdns = []
    for rdn in certificate.issuer.rdns:
        attributes = []
        for attribute in rdn:
            if isinstance(attribute.value, str):
                attribute = x509.NameAttribute(attribute.oid, normalized_text(attribute.value), _ASN1Type.UTF8String)
            attributes.append(attribute)
        rdns.append(x509.RelativeDistinguishedName(attributes))
    return x509.Name(rdns).public_bytes()


def load_certificate(data):
    if data.lstrip().startswith(b"-----BEGIN"):
        return x509.load_pem_x509_certificate(data)
    return x509.load_der_x509_certificate(data)


def make_certificate(out, spec):
    types = {"utf8": _ASN1Type.UTF8String, "printable": _ASN1Type.PrintableString}
    name = x509.Name([x509.RelativeDistinguishedName(
        [x509.NameAttribute(ObjectIdentifier(oid), value, types[kind]) for oid, value, kind in rdn]) for rdn in spec])
    key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime(2026, 1, 1)
    certificate = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
                   .serial_number(x509.random_serial_number()).not_valid_before(now)
                   .not_valid_after(now + datetime.timedelta(days=365)).sign(key, hashes.SHA256()))
    with open(out, "wb") as file:
        file.write(certificate.public_bytes(serialization.Encoding.DER))


def verify_hint(token, audience, nonce):
    header = jwt.get_unverified_header(token)
    certificate = x509.load_der_x509_certificate(base64.b64decode(header["x5c"][0], validate=True))
    payload = jwt.decode(token, certificate.public_key(), algorithms=["RS256"], audience=audience or None,
                         options={"require": ["exp", "iat", "nbf"], "verify_aud": bool(audience)})
    if payload["nonce"] != nonce:
        raise SystemExit("nonce differs")
    print(json.dumps({"header": header, "payload": payload}))


def main():
    command = sys.argv[1]
    if command == "issuer-dn":
        for path in sys.argv[2:]:
            with open(path, "rb") as file:
                print(base64.b64encode(normalized_issuer(load_certificate(file.read()))).decode())
    elif command == "make-cert":
        make_certificate(sys.argv[2], json.loads(sys.argv[3]))
    elif command == "verify-hint":
        verify_hint(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main()
