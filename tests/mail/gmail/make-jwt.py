#!/usr/bin/python3
"""Signs a JWT with RS256 (RSASSA-PKCS1-v1_5, SHA-256) for the tests of the
Google-like service: prints <header>.<claims>.<signature>, base64url
without padding, as a service account's client sends it. The header and
the claims are given as JSON, used as they are: a test makes one of them
wrong on purpose.

Usage: make-jwt.py --key PEM --header JSON --claims JSON
"""
import argparse
import base64
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--key", required=True, help="the RSA private key (PEM)")
    p.add_argument("--header", required=True)
    p.add_argument("--claims", required=True)
    args = p.parse_args()
    with open(args.key, "rb") as f:
        key = serialization.load_pem_private_key(f.read(), password=None)
    signed = f"{b64url(args.header.encode())}.{b64url(args.claims.encode())}"
    signature = key.sign(signed.encode("ascii"), padding.PKCS1v15(), hashes.SHA256())
    sys.stdout.write(f"{signed}.{b64url(signature)}\n")


if __name__ == "__main__":
    main()
