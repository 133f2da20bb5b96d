# Reads an enroll or update request body with jwcrypto and prints what it says about each method.
# Usage: enroll_request.py BODY_FILE
# Every public key must import as a P-256 key that lies on the curve and carries no private part; a key that
# does not exits 1 with the reason. Prints {"methods": [...], "clientInstanceKey": kid or null}, where each
# method is {"type", "pop": {"kid", "kpr"}, "uv": {"kid", "kpr"} | "null" | "absent", "pushToken",
# "apsEnvironment", "transactionTypes"} (absent members as null).
import json
import sys

from jwcrypto import jwk


def public_key(obj, where):
    try:
        key = jwk.JWK(**obj)
        key.get_op_key("verify")  # builds the public key: a point off the curve fails here
    except Exception as error:  # noqa: BLE001 - any import failure is the finding
        print("%s: not a valid key: %s" % (where, error))
        sys.exit(1)
    if key.get("kty") != "EC" or key.get("crv") != "P-256" or key.has_private:
        print("%s: not a public P-256 key" % where)
        sys.exit(1)
    return {"kid": obj.get("kid"), "kpr": obj.get("velk:kpr")}


body = json.load(open(sys.argv[1]))
methods = []
for index, method in enumerate(body["methods"]):
    keys = method.get("keys") or {}
    entry = {"type": method["type"], "pop": public_key(keys["proofOfPossession"], "methods[%d].pop" % index)}
    if "userVerification" not in keys:
        entry["uv"] = "absent"
    elif keys["userVerification"] is None:
        entry["uv"] = "null"
    else:
        entry["uv"] = public_key(keys["userVerification"], "methods[%d].uv" % index)
    entry["pushToken"] = method.get("pushToken")
    entry["apsEnvironment"] = method.get("apsEnvironment")
    entry["transactionTypes"] = (method.get("capabilities") or {}).get("transactionTypes")
    methods.append(entry)
device = body.get("device") or {}
client_key = device.get("clientInstanceKey")
print(json.dumps({"methods": methods,
                  "clientInstanceKey": public_key(client_key, "device.clientInstanceKey")["kid"] if client_key else None}))
