"""JSON Web Tokens (RFC 7519) signed with HMAC-SHA256 (RFC 7518 section
3.2), for the test services: the token service signs its tokens, and a
service that takes them checks the signature with the same key file.

Microsoft's identity platform signs with RS256 and publishes its keys; a
shared key is enough here, where both ends belong to the test.
"""
import base64
import hashlib
import hmac
import json


class InvalidToken(Exception):
    """Why a token was not taken (for the service's log and error message)."""


def _b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def _unb64url(text):
    try:
        return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))
    except (ValueError, TypeError) as e:
        raise InvalidToken("JWT is not well formed") from e


def read_key(path):
    with open(path, "rb") as f:
        key = f.read().strip()
    if len(key) < 32:
        raise ValueError(f"{path}: a signing key needs at least 32 bytes")
    return key


def encode(claims, key):
    header = _b64url(json.dumps({"typ": "JWT", "alg": "HS256"}).encode())
    payload = _b64url(json.dumps(claims, separators=(",", ":")).encode())
    signature = hmac.new(key, f"{header}.{payload}".encode("ascii"), hashlib.sha256).digest()
    return f"{header}.{payload}.{_b64url(signature)}"


def decode(token, key):
    """The claims of a token signed with key; InvalidToken otherwise."""
    parts = token.split(".")
    if len(parts) != 3:
        raise InvalidToken("JWT is not well formed, there are no dots (.)" if len(parts) == 1
                           else "JWT is not well formed")
    try:
        header = json.loads(_unb64url(parts[0]))
        claims = json.loads(_unb64url(parts[1]))
    except ValueError as e:
        raise InvalidToken("JWT is not well formed") from e
    # Only the algorithm this module signs with: never "none".
    if not isinstance(header, dict) or header.get("alg") != "HS256" or not isinstance(claims, dict):
        raise InvalidToken("Signature validation failed: unsupported algorithm")
    expected = hmac.new(key, f"{parts[0]}.{parts[1]}".encode("ascii"), hashlib.sha256).digest()
    if not hmac.compare_digest(expected, _unb64url(parts[2])):
        raise InvalidToken("Signature validation failed")
    return claims
