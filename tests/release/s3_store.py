"""A real S3-compatible store on loopback that checks SigV4 signatures: moto's server over HTTPS
with a certificate made for the run, IAM authentication switched on after the set-up calls."""
import json
import os
import socket
import subprocess
import sys
import time
from pathlib import Path

import boto3
from botocore.config import Config
from botocore.exceptions import ClientError

# The certificate helper lives with the e2e tests; the demo also runs this file on its own.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
from certificates import self_signed  # noqa: E402

REGION = "us-east-1"
BUCKET = "artifacts"
KEY = "version.json"
# create_user, create_access_key, put_user_policy, create_bucket: the calls moto lets through
# unsigned; every later request must carry a valid signature.
SETUP_CALLS = 4


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class SignedStore:
    def __init__(self, folder: Path):
        self.folder = folder
        self.cert, cert_key = self_signed(folder, "vx test store", ["localhost"], "store-")
        self.port = free_port()
        self.url = f"https://127.0.0.1:{self.port}"
        self.log = open(folder / "moto.log", "wb")
        env = dict(os.environ, INITIAL_NO_AUTH_ACTION_COUNT=str(SETUP_CALLS))
        self.process = subprocess.Popen(
            [sys.executable, "-m", "moto.server", "-H", "127.0.0.1", "-p", str(self.port),
             "-c", str(self.cert), "-k", str(cert_key)],
            stdout=self.log, stderr=subprocess.STDOUT, env=env)
        try:
            self._wait_ready()
            self._set_up()
        except BaseException:
            self.stop()
            raise

    def _wait_ready(self):
        deadline = time.time() + 60
        while time.time() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("moto server ended: " + (self.folder / "moto.log").read_text())
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                    return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("moto server did not start")

    def _client(self, service, access_key, secret_key):
        return boto3.client(
            service, endpoint_url=self.url, region_name=REGION, verify=str(self.cert),
            aws_access_key_id=access_key, aws_secret_access_key=secret_key,
            config=Config(s3={"addressing_style": "path"},
                          request_checksum_calculation="when_required",
                          response_checksum_validation="when_required"))

    def _set_up(self):
        anonymous = ("AKIAAAAAAAAAAAAAAAAA", "a" * 40)  # not checked during the set-up calls
        iam = self._client("iam", *anonymous)
        iam.create_user(UserName="vx-release")
        key = iam.create_access_key(UserName="vx-release")["AccessKey"]
        self.access_key, self.secret_key = key["AccessKeyId"], key["SecretAccessKey"]
        assert len(self.access_key) == 20 and len(self.secret_key) == 40
        iam.put_user_policy(UserName="vx-release", PolicyName="release-record",
                            PolicyDocument=json.dumps({
                                "Version": "2012-10-17",
                                "Statement": [{
                                    "Effect": "Allow",
                                    "Action": ["s3:GetObject", "s3:PutObject", "s3:DeleteObject"],
                                    "Resource": f"arn:aws:s3:::{BUCKET}/*",
                                }],
                            }))
        self._client("s3", *anonymous).create_bucket(Bucket=BUCKET)
        self.s3 = self._client("s3", self.access_key, self.secret_key)
        self.put_record(b"{}")
        self._expect_signatures_checked()

    def _expect_signatures_checked(self):
        wrong = self._client("s3", self.access_key, "w" * 40)
        try:
            wrong.get_object(Bucket=BUCKET, Key=KEY)
        except ClientError as error:
            assert error.response["Error"]["Code"] == "SignatureDoesNotMatch", error.response
        else:
            raise AssertionError("the store accepted a wrong secret key")

    def put_record(self, content: bytes):
        self.s3.put_object(Bucket=BUCKET, Key=KEY, Body=content)

    def delete_record(self):
        self.s3.delete_object(Bucket=BUCKET, Key=KEY)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def main():
    """Serves a release record until terminated, for the demo: python3 s3_store.py FOLDER VERSION
    writes FOLDER/store.env with the settings that reach the store."""
    import signal

    folder, version = Path(sys.argv[1]), sys.argv[2]
    folder.mkdir(parents=True, exist_ok=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    store = SignedStore(folder)
    try:
        store.put_record(json.dumps({"vxcli": version}).encode())
        ready = folder / "store.env.part"
        ready.write_text(f"VX_STORE_ENDPOINT={store.url}\nVX_STORE_REGION={REGION}\n"
                         f"VX_STORE_ACCESS_KEY={store.access_key}\n"
                         f"VX_STORE_SECRET_KEY={store.secret_key}\nCURL_CA_BUNDLE={store.cert}\n")
        ready.rename(folder / "store.env")
        while True:
            signal.pause()
    finally:
        store.stop()


if __name__ == "__main__":
    main()
