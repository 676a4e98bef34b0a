#!/usr/bin/env python3
"""Checks the signing of a release package with a throwaway certificate made here.

    check_signing.py --zip ZIP --version V --objdump OBJDUMP --guide GUIDE
                     --bin BIN

For each way of giving the signer (certificate and key; PKCS#12 with its password in a
file; PKCS#12 with its password in the environment) release/sign.py must make a package
that check_package.py finds signed and sound, whose DLL `osslsigncode verify` accepts,
without the password in anything it prints. A wrong password and a signature that does
not verify against the given certificates must fail and leave no package. The unsigned
package must stay as it was. The signed DLL must load in the desk host (BIN/desk.exe)
and split a document there (run under Wine, as the test command's session provides it).

Exits 0 when all holds, 1 with the list of what does not.
"""

import argparse
import hashlib
import os
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SIGN = os.path.join(HERE, "..", "..", "release", "sign.py")
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import check_package  # noqa: E402
from stack import Stack, split_sizes  # noqa: E402

PASSWORD = "throwaway pass 試験"


def run(command, env=None, stdin=subprocess.DEVNULL):
    return subprocess.run(command, capture_output=True, text=True, errors="replace", env=env,
                          stdin=stdin)


def make_signer(work, name):
    """A self-signed code-signing certificate, its key and a PKCS#12 file holding both,
    locked with PASSWORD (also written to a file)."""
    cert, key = os.path.join(work, f"{name}.pem"), os.path.join(work, f"{name}-key.pem")
    pkcs12, password = os.path.join(work, f"{name}.p12"), os.path.join(work, "password")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", f"/CN=Twinleaf {name}", "-addext", "extendedKeyUsage=codeSigning",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    with open(password, "w", encoding="utf-8") as f:
        f.write(PASSWORD + "\n")
    subprocess.run(["openssl", "pkcs12", "-export", "-in", cert, "-inkey", key, "-out", pkcs12,
                    "-passout", f"file:{password}"], check=True, capture_output=True)
    return cert, key, pkcs12, password


def check_runs_in_desk(dll, bin_dir, work):
    """The signed DLL, loaded by the desk host, splits a document with one A3 page."""
    folder = os.path.join(work, "documents")
    os.makedirs(folder)
    pages = ["A3L@100", "A4P@100"]
    stack = Stack(bin_dir)
    try:
        stack.make(os.path.join(folder, "plan.xdw"), pages)
    except subprocess.CalledProcessError as e:
        return [f"the document tool failed: {e.stderr}"]
    ran = stack.desk(folder, ["plan.xdw"], os.path.join(work, "desk.log"), plugin=dll, answer="centre")
    print("desk host with the signed DLL:", " | ".join(ran.lines))
    if ran.status != 0 or "result: 1" not in ran.lines:
        return [f"the desk host did not run the signed DLL's command (exit status {ran.status}): "
                + " | ".join(ran.lines)]
    sizes = stack.pages(os.path.join(folder, "plan-A3分割.xdw"))
    if sizes != split_sizes(pages):
        return [f"the split made with the signed DLL has the pages {sizes}"]
    return []


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("--zip", "--version", "--objdump", "--guide", "--bin"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    with open(args.zip, "rb") as f:
        unsigned_before = hashlib.sha256(f.read()).hexdigest()
    problems = []
    with tempfile.TemporaryDirectory() as work:
        cert, key, pkcs12, password = make_signer(work, "test signer")
        os.makedirs(os.path.join(work, "other"))
        other = make_signer(os.path.join(work, "other"), "other signer")[0]
        with_password = dict(os.environ, TWINLEAF_SIGN_PASSWORD=PASSWORD)
        without_password = {k: v for k, v in os.environ.items() if k != "TWINLEAF_SIGN_PASSWORD"}
        # name, signer arguments, environment, whether it must succeed
        cases = [
            ("certificate and key", ["--cert", cert, "--key", key], without_password, True),
            ("PKCS#12, password file", ["--pkcs12", pkcs12, "--password-file", password],
             without_password, True),
            ("PKCS#12, password in the environment", ["--pkcs12", pkcs12], with_password, True),
            ("PKCS#12, wrong password", ["--pkcs12", pkcs12],
             dict(os.environ, TWINLEAF_SIGN_PASSWORD="wrong"), False),
            ("PKCS#12, no password", ["--pkcs12", pkcs12], without_password, False),
            ("verified against another certificate", ["--cert", cert, "--key", key],
             without_password, False),
        ]
        first_signed = None
        for number, (name, signer, env, succeeds) in enumerate(cases, 1):
            out = os.path.join(work, f"signed-{number}.zip")
            ca = other if name.startswith("verified against") else cert
            done = run([sys.executable, SIGN, "--zip", args.zip, "--out", out, "--ca", ca, *signer],
                       env=env)
            said = done.stdout + done.stderr
            if PASSWORD in said:
                problems.append(f"{name}: the password is in the output")
            if not succeeds:
                if done.returncode == 0 or os.path.exists(out):
                    problems.append(f"{name}: signing succeeded or left {out}")
                else:
                    print(f"{name}: refused")
                continue
            if done.returncode != 0:
                problems.append(f"{name}: signing failed: {said}")
                continue
            with zipfile.ZipFile(out) as archive:
                found = check_package.check_package(archive, args.version, args.guide,
                                                    args.objdump, [], signed=True)
                dll = archive.read(f"Twinleaf-{args.version}/Twinleaf.dll")
            problems += [f"{name}: {p}" for p in found]
            dll_path = os.path.join(work, f"signed-{number}", "Twinleaf.dll")
            os.makedirs(os.path.dirname(dll_path))
            with open(dll_path, "wb") as f:
                f.write(dll)
            verified = run(["osslsigncode", "verify", "-in", dll_path, "-CAfile", cert])
            if verified.returncode != 0 or "Signature verification: ok" not in verified.stdout:
                problems.append(f"{name}: osslsigncode verify rejects the DLL: {verified.stdout}")
            first_signed = first_signed or dll_path
            print(f"{name}: signed and verified")

        with open(args.zip, "rb") as f:
            if hashlib.sha256(f.read()).hexdigest() != unsigned_before:
                problems.append("signing changed the unsigned package")
        if first_signed:
            problems += check_runs_in_desk(first_signed, args.bin, work)
    for p in problems:
        print(p)
    if problems:
        sys.exit(1)
    print(f"{args.zip}: signed each way, verified, and run in the desk host")


if __name__ == "__main__":
    main()
