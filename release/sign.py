#!/usr/bin/env python3
"""Signs the programs of a release package: Twinleaf.dll and twinleaf-check.exe each get an
Authenticode signature (SHA-256) by osslsigncode, each signature is verified, and the
package is written anew with the signed files and its checksums made after the signing.

    sign.py --zip PACKAGE.zip --out SIGNED.zip (--cert CERT --key KEY | --pkcs12 FILE)
            [--password-file FILE] [--timestamp URL] [--ca FILE]

CERT holds the signing certificate and any intermediate ones (PEM or DER). The password
of the key or the PKCS#12 file comes from --password-file or, when that is not given and
it is set, from the environment variable TWINLEAF_SIGN_PASSWORD; osslsigncode reads it
from the file or from its standard input (-readpass), never from its command line. A
time stamp is asked of the RFC 3161 server URL only when --timestamp is given. The
signature is verified against the certificates of --ca, or the system's trusted ones.
"""

import argparse
import calendar
import os
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import package  # noqa: E402

PASSWORD_VARIABLE = "TWINLEAF_SIGN_PASSWORD"
# The package's programs, each signed with the same certificate.
SIGNED = ("Twinleaf.dll", "twinleaf-check.exe")


def fail(message):
    sys.exit(f"sign: {message}")


def osslsigncode(arguments, secret=None):
    """Runs osslsigncode, with `secret` on its standard input; its output only when it
    fails."""
    done = subprocess.run(["osslsigncode", *arguments], capture_output=True, text=True,
                          input=secret if secret is not None else "")
    if done.returncode != 0:
        sys.stderr.write(done.stdout + done.stderr)
        fail(f"osslsigncode {arguments[0]} failed (exit status {done.returncode})")
    return done.stdout


def sign_dll(unsigned, signed, args):
    command = ["sign", "-h", "sha256", "-n", "Twinleaf"]
    if args.pkcs12:
        command += ["-pkcs12", args.pkcs12]
    else:
        command += ["-certs", args.cert, "-key", args.key]
    secret = None
    if args.password_file:
        command += ["-readpass", args.password_file]
    elif PASSWORD_VARIABLE in os.environ:
        command += ["-readpass", "-"]
        secret = os.environ[PASSWORD_VARIABLE]
    if args.timestamp:
        command += ["-ts", args.timestamp]
    osslsigncode(command + ["-in", unsigned, "-out", signed], secret)


def verify_dll(signed, ca):
    command = ["verify", "-in", signed]
    if ca:
        command += ["-CAfile", ca]
    output = osslsigncode(command)
    if "Signature verification: ok" not in output:
        sys.stderr.write(output)
        fail("osslsigncode did not find the signature sound")
    return output


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zip", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--pkcs12")
    parser.add_argument("--password-file")
    parser.add_argument("--timestamp")
    parser.add_argument("--ca")
    args = parser.parse_args()
    if bool(args.pkcs12) == bool(args.cert or args.key) or bool(args.cert) != bool(args.key):
        fail("give either --cert and --key, or --pkcs12")

    with zipfile.ZipFile(args.zip) as archive:
        infos = archive.infolist()
        top = infos[0].filename.split("/", 1)[0]
        entries = {info.filename[len(top) + 1:]: archive.read(info) for info in infos
                   if not info.is_dir()}
        epoch = calendar.timegm(infos[0].date_time + (0, 0, 0))
    verified = ""
    with tempfile.TemporaryDirectory() as work:
        for name in SIGNED:
            unsigned = os.path.join(work, "unsigned-" + name)
            signed = os.path.join(work, name)
            with open(unsigned, "wb") as f:
                f.write(entries[name])
            sign_dll(unsigned, signed, args)
            verified += verify_dll(signed, args.ca)
            with open(signed, "rb") as f:
                entries[name] = f.read()
    package.write_zip(args.out, top, package.with_sums(entries), epoch)
    shown = []
    for line in (line.strip() for line in verified.splitlines()):
        if line.startswith(("Subject:", "Issuer :", "Signing time:", "Timestamp",
                            "Message digest algorithm:", "Signature verification:")) \
                and line not in shown:
            shown.append(line)
    print("\n".join(shown))


if __name__ == "__main__":
    main()
