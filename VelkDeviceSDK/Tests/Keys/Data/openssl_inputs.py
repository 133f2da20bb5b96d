# Turns an ES256 compact token and its JWK into what `openssl dgst -sha256 -verify` reads: the public key
# as PEM, the signature as DER and the signing input as bytes.
# Usage: openssl_inputs.py TOKEN_FILE JWK_FILE OUT_FOLDER
import base64
import json
import os
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature


def unb64(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


token = open(sys.argv[1]).read()
jwk = json.load(open(sys.argv[2]))
out = sys.argv[3]
x, y = unb64(jwk["x"]), unb64(jwk["y"])
key = ec.EllipticCurvePublicNumbers(int.from_bytes(x, "big"), int.from_bytes(y, "big"), ec.SECP256R1()).public_key()
header, payload, signature = token.split(".")
raw = unb64(signature)
with open(os.path.join(out, "key.pem"), "wb") as f:
    f.write(key.public_bytes(serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo))
with open(os.path.join(out, "signature.der"), "wb") as f:
    f.write(encode_dss_signature(int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big")))
with open(os.path.join(out, "signed.txt"), "wb") as f:
    f.write((header + "." + payload).encode("ascii"))
