"""A fake org for the device SDK's server API tests: the org's authenticator REST endpoints over TLS on a free
loopback port, answering as an org does and recording every exchange.

Endpoints (all answers JSON unless noted):
  GET    /.well-known/velk-organization                 {"id": <org id>}; needs no credential
  GET    /api/v1/authenticators?key=K&expand=methods     the authenticator list configured for key K
  GET    /.well-known/app-authenticator-configuration    the configured app-authenticator configuration
  POST   /idp/authenticators (and each configured enroll path)   enrolls; answers the enrollment
  PUT    /idp/authenticators/<enrollment id>              updates an enrollment; answers it
  DELETE /idp/authenticators/<enrollment id>              deletes an enrollment; 204 without a body
  GET    /idp/authenticators/<id>/methods/<id>/pending    pending challenges ("Bearer" only): [], or what the test
                                                         last set with POST /test/pending {"json" | "text"}
  POST   /idp/authenticators/challenge/verify             a JSON answer {"method", "challengeResponse"}
  GET    /idp/authenticators/challenge/verify?challengeResponse=..&stateHandle=..
  any    /test/status/<n>?body=json|text|empty|none      answers status n with that kind of body
  POST   /test/delay {"seconds"}                         from now on every answer outside /test/ leaves that
                                                         many seconds late: a slow org
  POST   /test/refusals                                  scripts a refusal: {"method", "pathPrefix", "status",
                                                         "errorCode"}; the next request of that method whose path
                                                         starts with the prefix gets the status and the org's error
                                                         body with that code (no body without a code),
                                                         once

Sign-in challenges (the org's side of a device challenge):
  GET    /.well-known/openid-configuration               issuer and jwks_uri of the org
  GET    /oauth2/v1/keys                                 the key set: the org's own RSA key (kid "fake-org-rsa")
  POST   /test/challenges   {"claims": {...}, "remove": [...], "typ": ...}   mints a challenge with PyJWT (RS256):
         the default claims with the given ones set and the named ones removed; answers {"token", "claims"}
  POST   /test/keys         {"enrollmentId", "keys": [JWK...]}   registers device public keys for an enrollment
  POST   /test/user         {"id", "username"}            the user that later new enrollments belong to
  POST   /test/authenticators {"key", "entries": [...]}   replaces the authenticators listed under the key
  GET    /test/verifications                            the check of every answer the verify endpoint received,
         with the request's query items and body members
An answer to the verify endpoint is checked with PyJWT against the JWK registered under its "kid": ES256, "typ" of
the challenge, "aud" = the challenge's "iss", "iss" = the enrollment of that key, "nonce" and "tx" of the minted
challenge. The check is recorded; the answer to the device stays as above.
The org's public documents and plain signed tokens (see "Org documents and challenge tokens" below):
  GET    /.well-known/velk-organization, /.well-known/qn-configurations   what the test last set for that path
  POST   /test/document {"path", "status", "json" | "text" | "size"}   sets what GET <path> answers: a JSON value,
                                                          a text, or a JSON document of "size" bytes
  POST   /test/challenge {"claims", "headers"}            {"token"}: the claims signed RS256 with the org's key
                                                          (header "kid" and "typ" "velk-devicebind+jwt" unless given)

Access tokens of an OpenID provider (see "Access tokens of an OpenID provider" below):
  POST   /test/access-token-issuer {"issuer", "jwksUri", "audience"?, "caFile"?}   from now on a "Bearer" token
         that PyJWT verifies against that provider's key set (signature, "iss", "exp", and "aud" when given; the key
         set read over HTTPS trusting "caFile" when given) is accepted too;
         an enrollment made with it belongs to the token's "sub" (username: its "preferred_username", else "sub").
         The configuration's "accessTokenIssuer" entry (same members) does the same from the start.
  POST   /test/file {"path", "base64"}                   GET <path> answers those bytes from now on (a logo)

Credentials: "Authorization" must be one of the configured tokens with its scheme ("Bearer", "VTDT"), or a device's
"TKWS" authentication token: an ES256 token of type "velk-enrollmentupdate+jwt" whose "iss" names an enrollment of
this org and that PyJWT verifies with a public key registered in that enrollment's last enroll or update request,
for the audience of the org's own address. On an enrollment's own path the token must name that enrollment.
Anything else, "Basic " included, is refused with 401 and the org's error body.

Arguments: --cert, --key (the server's TLS identity), --config (JSON: orgId, authenticators by key,
appAuthenticatorConfiguration, tokens by scheme, enrollPaths, acceptAnonymous, orgDocuments, accessTokenIssuer;
"${BASE}" stands for the fake's own address), --record (a file that gets one JSON line per
exchange: method, target, header fields in order, body, status and answer).

--listen HOST:PORT has it listen on another loopback address and port; its address then drops a default port
("https://127.0.0.5" for port 443).

Prints "READY <port>" on standard output once it listens.
"""

import argparse
import base64
import json
import secrets
import ssl
import sys
import threading
import time
import urllib.parse
import urllib.request

import jwt
from cryptography.hazmat.primitives.asymmetric import ec, rsa

sys.dont_write_bytecode = True
import loopback_server  # noqa: E402

ERROR_INVALID_TOKEN = {"errorCode": "E0000011", "errorSummary": "Invalid token provided", "errorLink": "E0000011",
                       "errorId": "oae-invalid-token", "errorCauses": []}
ERROR_NOT_FOUND = {"errorCode": "E0000154", "errorSummary": "Authenticator enrollment not found",
                   "errorLink": "E0000154", "errorId": "oae-not-found", "errorCauses": []}
KNOWN_METHODS = ("push", "signed_nonce", "totp")
CREATED_DATE = "2024-05-01T12:34:56.789Z"
DEVICE_TOKEN_TYPE = "velk-enrollmentupdate+jwt"


class ApiError(Exception):
    def __init__(self, status, body):
        super().__init__(status)
        self.status = status
        self.body = body


def validation_error(summary):
    return ApiError(400, {"errorCode": "E0000001", "errorSummary": "Api validation failed: " + summary,
                          "errorLink": "E0000001", "errorId": "oae-validation",
                          "errorCauses": [{"errorSummary": summary}]})


def b64url_int(text):
    padded = text + "=" * (-len(text) % 4)
    return int.from_bytes(base64.urlsafe_b64decode(padded), "big")


def check_jwk(jwk, where):
    """A proof-of-possession or user-verification key must be a P-256 public key that lies on the curve."""
    if not isinstance(jwk, dict) or jwk.get("kty") != "EC" or jwk.get("crv") != "P-256":
        raise validation_error(where + " is not a P-256 JWK")
    try:
        ec.EllipticCurvePublicNumbers(b64url_int(jwk["x"]), b64url_int(jwk["y"]), ec.SECP256R1()).public_key()
    except (KeyError, ValueError, TypeError) as error:
        raise validation_error(where + " is not a valid public key: " + str(error))


class Org:
    def __init__(self, config):
        self.config = config
        self.lock = threading.Lock()
        self.enrollments = {}
        # The public keys of each enrollment's last enroll or update request, as JWKs.
        self.keys = {}
        self.counter = 0
        # Scripted refusals, each answering one later request.
        self.refusals = []
        # The user that new enrollments belong to (POST /test/user).
        self.next_user = {"id": "00u-user", "username": "user@example.test"}

    def enrolling_user(self):
        with self.lock:
            return dict(self.next_user)

    def authenticator_by_id(self, authenticator_id):
        for entries in self.config["authenticators"].values():
            for entry in entries:
                if entry.get("id") == authenticator_id:
                    return entry
        return None

    def check_credential(self, headers, base, enrollment_id=None):
        """Refuses a request without a valid credential; the claims of an OpenID provider's access token, else
        None."""
        value = headers.get("Authorization")
        # An org that lets devices enroll without a credential ("acceptAnonymous") takes "Basic" with an empty one.
        if self.config.get("acceptAnonymous") and value is not None and value.strip() == "Basic":
            return
        if value is None or " " not in value:
            raise ApiError(401, ERROR_INVALID_TOKEN)
        scheme, token = value.split(" ", 1)
        if scheme == "TKWS":
            self.check_device_token(token, base, enrollment_id)
        elif scheme == "Bearer" and token and self.config["tokens"].get(scheme) != token \
                and ACCESS_TOKEN_ISSUER.configured():
            return ACCESS_TOKEN_ISSUER.verify(token)
        elif scheme not in ("Bearer", "VTDT") or not token or self.config["tokens"].get(scheme) != token:
            raise ApiError(401, ERROR_INVALID_TOKEN)
        return None

    def check_device_token(self, token, base, enrollment_id):
        """A device's authentication token counts only when one of its enrollment's registered keys verifies it."""
        try:
            header = jwt.get_unverified_header(token)
            claimed = jwt.decode(token, options={"verify_signature": False}).get("iss")
        except jwt.PyJWTError:
            raise ApiError(401, ERROR_INVALID_TOKEN)
        if header.get("typ") != DEVICE_TOKEN_TYPE or (enrollment_id is not None and claimed != enrollment_id):
            raise ApiError(401, ERROR_INVALID_TOKEN)
        with self.lock:
            keys = list(self.keys.get(claimed, []))
        for key in keys:
            try:
                jwt.decode(token, jwt.PyJWK(key, algorithm="ES256").key, algorithms=["ES256"], audience=base,
                           issuer=claimed, options={"require": ["iss", "aud", "exp", "iat", "nbf", "jti"]})
                return
            except jwt.PyJWTError:
                continue
        raise ApiError(401, ERROR_INVALID_TOKEN)

    @staticmethod
    def registered_keys(request):
        """The public keys of an enroll or update request (already checked to be P-256 keys)."""
        keys = []
        for method in request.get("methods", []):
            for kind in ("proofOfPossession", "userVerification"):
                key = (method.get("keys") or {}).get(kind)
                if isinstance(key, dict):
                    keys.append(key)
        return keys

    def enrollment_answer(self, base, enrollment_id, request, previous, user=None):
        """The enrollment the request asks for: one method per requested method, and a one-time-password method
        with a fresh secret when the authenticator offers an active one."""
        if not isinstance(request, dict):
            raise validation_error("the body is not a JSON object")
        for member in ("authenticatorId", "key"):
            if not isinstance(request.get(member), str):
                raise validation_error(member + " is missing")
        if not isinstance(request.get("methods"), list):
            raise validation_error("methods is missing")
        authenticator = self.authenticator_by_id(request["authenticatorId"])
        if authenticator is None or authenticator.get("key") != request["key"]:
            raise validation_error("unknown authenticator")
        methods = []
        requested = []
        for index, method in enumerate(request["methods"]):
            kind = method.get("type") if isinstance(method, dict) else None
            if kind not in KNOWN_METHODS:
                raise validation_error("methods[%d] has an unknown type" % index)
            keys = method.get("keys")
            if kind != "totp":
                if not isinstance(keys, dict) or "proofOfPossession" not in keys:
                    raise validation_error("methods[%d] has no proof-of-possession key" % index)
                check_jwk(keys["proofOfPossession"], "methods[%d].keys.proofOfPossession" % index)
                if keys.get("userVerification") is not None:
                    check_jwk(keys["userVerification"], "methods[%d].keys.userVerification" % index)
            if kind == "push":
                capabilities = method.get("capabilities", {}).get("transactionTypes")
                if not isinstance(capabilities, list) or capabilities[:1] != ["LOGIN"]:
                    raise validation_error("methods[%d] lacks the LOGIN capability" % index)
            elif any(member in method for member in ("pushToken", "apsEnvironment", "capabilities")):
                raise validation_error("methods[%d] carries push members" % index)
            requested.append(kind)
        offers_totp = any(entry.get("type") == "totp" and entry.get("status") == "ACTIVE"
                          for entry in authenticator.get("_embedded", {}).get("methods", []))
        if offers_totp and "totp" not in requested:
            requested.append("totp")
        for kind in requested:
            method_id = "%s-%s" % (kind.replace("_", ""), enrollment_id)
            entry = {"id": method_id, "type": kind, "status": "ACTIVE", "createdDate": CREATED_DATE}
            if kind == "push":
                entry["links"] = {"pending": {"href": "%s/idp/authenticators/%s/methods/%s/pending"
                                                      % (base, enrollment_id, method_id)}}
            if kind == "totp":
                entry["sharedSecret"] = base64.b32encode(secrets.token_bytes(20)).decode().rstrip("=")
            methods.append(entry)
        answer = {
            "id": enrollment_id,
            "authenticatorId": authenticator["id"],
            "key": authenticator["key"],
            "status": "ACTIVE",
            "type": "app",
            "user": previous["user"] if previous else (user or self.enrolling_user()),
            "createdDate": previous["createdDate"] if previous else CREATED_DATE,
            "lastUpdated": CREATED_DATE,
            "device": {"id": "guo-device", "status": "ACTIVE", "createdDate": CREATED_DATE,
                       "clientInstanceId": "cli-" + enrollment_id},
            "methods": methods,
        }
        if isinstance(request.get("device"), dict):
            answer["device"]["profile"] = request["device"]
        return answer


# ---------------------------------------------------------------------------------------------------------------
# Sign-in challenges: the org's key, minted challenges and the check of the device's answers.

CHALLENGE_TYPE = "velk-devicebind+jwt"
ORG_KEY_ID = "fake-org-rsa"


class Challenges:
    def __init__(self):
        self.lock = threading.Lock()
        self.key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        self.minted = {}
        self.verifications = []

    def public_jwk(self):
        jwk = json.loads(jwt.algorithms.RSAAlgorithm.to_jwk(self.key.public_key()))
        jwk.update({"kid": ORG_KEY_ID, "use": "sig", "alg": "RS256"})
        return jwk

    def mint(self, request, base, org):
        now = int(time.time())
        claims = {"iss": base, "aud": base + "/oauth2/v1/device", "iat": now, "nbf": now, "exp": now + 300,
                  "jti": secrets.token_hex(8), "nonce": secrets.token_urlsafe(16), "orgId": org.config["orgId"],
                  "transactionId": "ftx" + secrets.token_hex(6), "method": "signed_nonce",
                  "verificationUri": base + "/idp/authenticators/challenge/verify"}
        claims.update(request.get("claims", {}))
        for name in request.get("remove", []):
            claims.pop(name, None)
        typ = request.get("typ", CHALLENGE_TYPE)
        token = jwt.encode(claims, self.key, algorithm="RS256", headers={"kid": ORG_KEY_ID, "typ": typ})
        with self.lock:
            self.minted[claims.get("transactionId")] = {"claims": claims, "typ": typ}
        return {"token": token, "claims": claims}

    def check_answer(self, method, token, org, shape):
        """Checks an answer as the org does and records the outcome with the request's shape (its query as
        parse_qsl reads it, the members of a JSON body); never changes the answer to the device."""
        result = dict(shape, method=method)
        try:
            header = jwt.get_unverified_header(token)
            unverified = jwt.decode(token, options={"verify_signature": False})
            with self.lock:
                challenge = self.minted.get(unverified.get("tx"))
            if challenge is None:
                raise ValueError("no challenge was minted for this tx")
            with org.lock:
                owners = [(enrollment, key) for enrollment, keys in org.keys.items() for key in keys
                          if key.get("kid") == header.get("kid")]
            if not owners:
                raise ValueError("no key is registered under this kid")
            if header.get("typ") != challenge["typ"]:
                raise ValueError("typ %r is not the challenge's" % header.get("typ"))
            enrollment, key = owners[0]
            claims = jwt.decode(token, jwt.PyJWK(key, algorithm="ES256").key, algorithms=["ES256"],
                                audience=challenge["claims"]["iss"], issuer=enrollment,
                                options={"require": ["iss", "aud", "nonce", "tx"]})
            if claims["nonce"] != challenge["claims"]["nonce"]:
                raise ValueError("the nonce is not the challenge's")
            result.update({"ok": True, "kid": header["kid"], "enrollmentId": enrollment, "claims": claims})
        except (jwt.PyJWTError, ValueError) as error:
            result.update({"ok": False, "error": str(error)})
        with self.lock:
            self.verifications.append(result)

    def route(self, method, path, body, base, org):
        """The answer of a challenge route, or None for a path that is not one."""
        if method == "GET" and path == "/.well-known/openid-configuration":
            return 200, {"issuer": base, "jwks_uri": base + "/oauth2/v1/keys",
                         "id_token_signing_alg_values_supported": ["RS256"]}
        if method == "GET" and path == "/oauth2/v1/keys":
            return 200, {"keys": [self.public_jwk()]}
        if method == "POST" and path == "/test/challenges":
            return 200, self.mint(json.loads(body or b"{}"), base, org)
        if method == "POST" and path == "/test/keys":
            request = json.loads(body)
            with org.lock:
                org.keys.setdefault(request["enrollmentId"], []).extend(request["keys"])
            return 200, {}
        if method == "GET" and path == "/test/verifications":
            with self.lock:
                return 200, list(self.verifications)
        return None


# --- Org documents and challenge tokens ------------------------------------------------------------------------------
# The two ".well-known" documents with the status and body each test sets, and tokens of exactly the given claims
# signed with the org's own RSA key (the one its key set above serves).

DOCUMENT_PATHS = ("/.well-known/velk-organization", "/.well-known/qn-configurations")


class OrgDocuments:
    def __init__(self):
        self.lock = threading.Lock()
        self.answers = {}


ORG_DOCUMENTS = OrgDocuments()


def sized_document(size):
    """A JSON object of exactly size bytes."""
    prefix, suffix = b'{"padding":"', b'"}'
    return prefix + b"a" * (size - len(prefix) - len(suffix)) + suffix


def org_documents_route(method, path, body, challenges):
    """The answer of this block's routes as (status, body), or None for a path it does not serve."""
    if method == "POST" and path == "/test/document":
        spec = json.loads(body)
        if spec["path"] not in DOCUMENT_PATHS:
            raise validation_error("not a document path")
        with ORG_DOCUMENTS.lock:
            ORG_DOCUMENTS.answers[spec["path"]] = spec
        return 200, {}
    if method == "POST" and path == "/test/challenge":
        spec = json.loads(body)
        headers = {"kid": ORG_KEY_ID, "typ": CHALLENGE_TYPE, **spec.get("headers", {})}
        return 200, {"token": jwt.encode(spec.get("claims", {}), challenges.key, algorithm="RS256", headers=headers)}
    if method == "GET" and path in DOCUMENT_PATHS:
        with ORG_DOCUMENTS.lock:
            spec = ORG_DOCUMENTS.answers.get(path)
        if spec is None:
            return None
        if "size" in spec:
            return spec.get("status", 200), sized_document(spec["size"])
        if "text" in spec:
            return spec.get("status", 200), spec["text"].encode()
        return spec.get("status", 200), spec.get("json")
    return None


# --- Pending push challenges -----------------------------------------------------------------------------------------
# What the pending-challenge link answers once a test has set it: a JSON value ("json") or a raw text ("text"). The
# request still needs the configured "Bearer" token; until a test sets an answer the list stays empty.

class PendingChallenges:
    def __init__(self):
        self.lock = threading.Lock()
        self.answer = None


PENDING_CHALLENGES = PendingChallenges()


def pending_challenges_route(method, parts, body, headers, org):
    """The answer of this block's routes as (status, body), or None for a request it does not serve."""
    if method == "POST" and parts == ["test", "pending"]:
        spec = json.loads(body)
        with PENDING_CHALLENGES.lock:
            PENDING_CHALLENGES.answer = spec
        return 200, {}
    if method == "GET" and len(parts) == 6 and parts[:2] == ["idp", "authenticators"] and parts[5] == "pending":
        with PENDING_CHALLENGES.lock:
            spec = PENDING_CHALLENGES.answer
        if spec is None:
            return None
        value = headers.get("Authorization", "")
        if not value.startswith("Bearer ") or org.config["tokens"].get("Bearer") != value[7:]:
            raise ApiError(401, ERROR_INVALID_TOKEN)
        if "text" in spec:
            return 200, spec["text"].encode()
        return 200, json.dumps(spec.get("json")).encode()
    return None


# --- Access tokens of an OpenID provider ------------------------------------------------------------------------------
# A user signed in at the org's OpenID provider brings the provider's JWT access token as "Bearer". The org takes it
# when PyJWT verifies it against the provider's published key set: RS256/ES256 signature, the provider's issuer, the
# expiry and, when one is named, the audience.

class AccessTokenIssuer:
    def __init__(self):
        self.lock = threading.Lock()
        self.settings = None
        self.keys = None

    def configure(self, settings):
        for member in ("issuer", "jwksUri"):
            if not isinstance(settings.get(member), str):
                raise validation_error(member + " is missing")
        with self.lock:
            self.settings = dict(settings)
            self.keys = None

    def configured(self):
        with self.lock:
            return self.settings is not None

    def signing_key(self, settings, kid):
        """The provider's published key of that id; the key set is read again for an id it did not have."""
        with self.lock:
            keys = self.keys
        if keys is None or kid not in keys:
            context = ssl.create_default_context(cafile=settings.get("caFile"))
            with urllib.request.urlopen(settings["jwksUri"], timeout=10, context=context) as answer:
                published = jwt.PyJWKSet.from_dict(json.loads(answer.read()))
            keys = {key.key_id: key for key in published.keys}
            with self.lock:
                self.keys = keys
        if kid not in keys:
            raise jwt.InvalidKeyError("no published key has this id")
        return keys[kid].key

    def verify(self, token):
        with self.lock:
            settings = self.settings
        try:
            key = self.signing_key(settings, jwt.get_unverified_header(token).get("kid"))
            audience = settings.get("audience")
            return jwt.decode(token, key, algorithms=["RS256", "ES256"], issuer=settings["issuer"],
                              audience=audience, options={"require": ["iss", "sub", "exp"],
                                                          "verify_aud": audience is not None})
        except (jwt.PyJWTError, OSError):
            # A token that does not verify, or a key set that cannot be read: no credential.
            raise ApiError(401, ERROR_INVALID_TOKEN)


ACCESS_TOKEN_ISSUER = AccessTokenIssuer()


def token_user(claims):
    """The user an enrollment made with a provider's access token belongs to; None for any other credential."""
    if claims is None:
        return None
    return {"id": claims["sub"], "username": claims.get("preferred_username", claims["sub"])}


SERVED_FILES = {}
SERVED_FILES_LOCK = threading.Lock()


def access_token_issuer_route(method, path, body):
    if method == "POST" and path == "/test/access-token-issuer":
        ACCESS_TOKEN_ISSUER.configure(json.loads(body))
        return 200, {}
    # A file of the org's (its logo, say): what GET <path> answers from now on.
    if method == "POST" and path == "/test/file":
        served_file = json.loads(body)
        with SERVED_FILES_LOCK:
            SERVED_FILES[served_file["path"]] = base64.b64decode(served_file["base64"])
        return 200, {}
    if method == "GET":
        with SERVED_FILES_LOCK:
            served = SERVED_FILES.get(path)
        if served is not None:
            return 200, served
    return None


class Handler(loopback_server.QuietHandler):
    def base(self):
        return self.server.base

    @staticmethod
    def encode(body):
        if body is None:
            return b""
        if isinstance(body, bytes):
            return body
        return json.dumps(body).encode()

    def route(self, method, target, body):
        org = self.server.org
        url = urllib.parse.urlsplit(target)
        path = url.path
        query = urllib.parse.parse_qsl(url.query, keep_blank_values=True)
        parts = [part for part in path.split("/") if part]

        handled = self.server.challenges.route(method, path, body, self.base(), org)
        if handled is not None:
            return handled
        documents_answer = org_documents_route(method, path, body, self.server.challenges)
        if documents_answer is not None:
            return documents_answer
        pending_answer = pending_challenges_route(method, parts, body, self.headers, org)
        if pending_answer is not None:
            return pending_answer
        issuer_answer = access_token_issuer_route(method, path, body)
        if issuer_answer is not None:
            return issuer_answer

        if method == "POST" and path == "/test/delay":
            self.server.delay = float(json.loads(body)["seconds"])
            return 200, {"seconds": self.server.delay}

        if path.startswith("/test/status/"):
            status = int(parts[2])
            kind = dict(query).get("body", "json")
            if kind == "json":
                return status, {"errorCode": "E0000011", "errorSummary": "Invalid token provided"}
            if kind == "text":
                return status, b"<html>not json</html>"
            if kind == "empty":
                return status, b""
            return status, None

        # Further organization documents under a path prefix of the org's address ("orgDocuments": prefix to
        # document), for orgs that answer them differently (an id that is no string, say).
        for prefix, document in org.config.get("orgDocuments", {}).items():
            if method == "GET" and path == prefix + "/.well-known/velk-organization":
                return 200, document
        # --- Enrolling users and authenticators (the enrollment manager's tests) ---
        if method == "POST" and path == "/test/user":
            user = json.loads(body)
            with org.lock:
                org.next_user = {"id": user["id"], "username": user["username"]}
            return 200, {}
        if method == "POST" and path == "/test/authenticators":
            request = json.loads(body)
            with org.lock:
                org.config["authenticators"][request["key"]] = request["entries"]
            return 200, {}
        # --- end of enrolling users and authenticators ---
        # --- Scripted refusals (the authenticators managers' tests) ---
        if method == "POST" and path == "/test/refusals":
            refusal = json.loads(body)
            with org.lock:
                org.refusals.append(refusal)
            return 200, {}
        with org.lock:
            refusal = next((entry for entry in org.refusals
                            if entry["method"] == method and path.startswith(entry["pathPrefix"])), None)
            if refusal is not None:
                org.refusals.remove(refusal)
        if refusal is not None:
            code = refusal.get("errorCode")
            if code is None:
                return refusal["status"], b""
            raise ApiError(refusal["status"], {"errorCode": code, "errorSummary": "Refused: " + code,
                                               "errorLink": code, "errorId": "oae-refused", "errorCauses": []})
        # --- end of scripted refusals ---

        if method == "GET" and path == "/.well-known/velk-organization":
            return 200, {"id": org.config["orgId"], "_links": {"organization": {"href": self.base()}}}

        if method == "GET" and path == "/api/v1/authenticators":
            org.check_credential(self.headers, self.base())
            key = dict(query).get("key")
            if key not in org.config["authenticators"]:
                return 200, []
            return 200, org.config["authenticators"][key]

        if method == "GET" and path == "/.well-known/app-authenticator-configuration":
            org.check_credential(self.headers, self.base())
            return 200, org.config["appAuthenticatorConfiguration"]

        if path == "/idp/authenticators/challenge/verify":
            if method == "POST":
                answer = json.loads(body)
                if not answer.get("challengeResponse") or "method" not in answer:
                    raise validation_error("challengeResponse is missing")
            elif method == "GET":
                values = dict(query)
                if not values.get("challengeResponse") or not values.get("stateHandle"):
                    raise validation_error("challengeResponse is missing")
            if method in ("GET", "POST"):
                token = answer["challengeResponse"] if method == "POST" else values["challengeResponse"]
                shape = {"query": query, "bodyMembers": list(answer) if method == "POST" else None}
                self.server.challenges.check_answer(method, token, org, shape)
            return 200, {"status": "SUCCESS"}

        if method == "POST" and (path == "/idp/authenticators" or path in org.config.get("enrollPaths", [])):
            signed_in = org.check_credential(self.headers, self.base())
            with org.lock:
                org.counter += 1
                enrollment_id = "aen%d" % org.counter
            request = json.loads(body)
            answer = org.enrollment_answer(self.base(), enrollment_id, request, None, token_user(signed_in))
            with org.lock:
                org.enrollments[enrollment_id] = answer
                org.keys[enrollment_id] = Org.registered_keys(request)
            return 200, answer

        if len(parts) == 6 and parts[:2] == ["idp", "authenticators"] and parts[5] == "pending":
            value = self.headers.get("Authorization", "")
            if not value.startswith("Bearer ") or org.config["tokens"].get("Bearer") != value[7:]:
                raise ApiError(401, ERROR_INVALID_TOKEN)
            return 200, []

        if len(parts) == 3 and parts[:2] == ["idp", "authenticators"] and method in ("PUT", "DELETE"):
            # The enrollment's id is one path segment; an escaped "/" stays inside it.
            enrollment_id = urllib.parse.unquote(parts[2])
            org.check_credential(self.headers, self.base(), enrollment_id)
            with org.lock:
                previous = org.enrollments.get(enrollment_id)
            if previous is None:
                raise ApiError(404, ERROR_NOT_FOUND)
            if method == "DELETE":
                with org.lock:
                    org.enrollments.pop(enrollment_id, None)
                    org.keys.pop(enrollment_id, None)
                return 204, None
            request = json.loads(body)
            answer = org.enrollment_answer(self.base(), enrollment_id, request, previous)
            with org.lock:
                org.enrollments[enrollment_id] = answer
                org.keys[enrollment_id] = Org.registered_keys(request)
            return 200, answer

        return 404, {"errorCode": "E0000007", "errorSummary": "Not found: Resource not found: " + path}

    def handle_any(self):
        body = self.read_body()
        try:
            status, answer = self.route(self.command, self.path, body)
        except ApiError as error:
            status, answer = error.status, error.body
        except (ValueError, KeyError, TypeError, AttributeError) as error:
            status, answer = 400, {"errorCode": "E0000003", "errorSummary": "The request body was not well-formed: "
                                   + str(error)}
        data = b"" if status == 204 else self.encode(answer)
        if not urllib.parse.urlsplit(self.path).path.startswith("/test/"):
            time.sleep(self.server.delay)
        record = {
            "method": self.command,
            "target": self.path,
            "headers": self.header_fields(),
            "body": body.decode("utf-8", "replace"),
            "status": status,
            "answer": data.decode("utf-8", "replace"),
        }
        # Recorded before the answer leaves, so a client that has its answer finds the exchange recorded.
        with self.server.record_lock:
            with open(self.server.record_path, "a", encoding="utf-8") as out:
                out.write(json.dumps(record) + "\n")
        self.answer(status, None if status == 204 else data, "application/json")

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--config", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--listen", help="HOST:PORT, a loopback address of its own (default 127.0.0.1, any port)")
    args = parser.parse_args()
    host, port = (args.listen.rsplit(":", 1) if args.listen else ("127.0.0.1", "0"))
    server = loopback_server.make_server(Handler, args.cert, args.key, host, int(port))
    # The org's own address, as its documents and tokens name it: without the port when it is the default one.
    server.base = "https://%s" % host if server.port == 443 else "https://%s:%d" % (host, server.port)
    # The configuration may name the fake's own address (an enroll link, say) as ${BASE}.
    with open(args.config, encoding="utf-8") as source:
        config = json.loads(source.read().replace("${BASE}", server.base))
    server.org = Org(config)
    if "accessTokenIssuer" in config:
        ACCESS_TOKEN_ISSUER.configure(config["accessTokenIssuer"])
    server.challenges = Challenges()
    server.record_path = args.record
    server.record_lock = threading.Lock()
    server.delay = 0.0
    loopback_server.announce_and_serve(server)


if __name__ == "__main__":
    sys.exit(main())
