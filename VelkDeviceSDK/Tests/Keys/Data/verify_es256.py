# Verifies an ES256 compact token with PyJWT against a JSON Web Key.
# Usage: verify_es256.py TOKEN_FILE JWK_FILE [AUDIENCE]
# Prints {"header": ..., "payload": ...} and exits 0 when the token verifies; exits 1 otherwise.
import json
import sys

import jwt

token = open(sys.argv[1]).read()
jwk = jwt.PyJWK(json.load(open(sys.argv[2])), algorithm="ES256")
audience = sys.argv[3] if len(sys.argv) > 3 else None
try:
    payload = jwt.decode(token, jwk.key, algorithms=["ES256"], audience=audience,
                         options={"verify_aud": audience is not None, "require": ["iat", "exp", "nbf", "jti"]})
except jwt.PyJWTError as error:
    print("rejected: %s: %s" % (type(error).__name__, error))
    sys.exit(1)
print(json.dumps({"header": jwt.get_unverified_header(token), "payload": payload}))
