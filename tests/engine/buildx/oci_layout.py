"""The stand-in's `--output type=oci,dest=PATH`: a real OCI image layout archive.

Like buildx, index.json holds one entry, the image index, which lists one image manifest per
requested platform; every blob sits under blobs/sha256/. Each platform's image has one layer:
the stand-in's root (busybox or the compiled Go function), gzip-compressed; `image_config` is the
image's run settings (Cmd, Env, WorkingDir).
"""
import gzip
import hashlib
import io
import json
import tarfile
import time
from pathlib import Path

INDEX = "application/vnd.oci.image.index.v1+json"
MANIFEST = "application/vnd.oci.image.manifest.v1+json"
CONFIG = "application/vnd.oci.image.config.v1+json"
LAYER = "application/vnd.oci.image.layer.v1.tar+gzip"


def parse_platform(text):
    parts = text.split("/")
    platform = {"os": parts[0], "architecture": parts[1]}
    if len(parts) > 2:
        platform["variant"] = parts[2]
    return platform


class Blobs:
    def __init__(self):
        self.items = {}

    def add(self, data: bytes, media_type: str):
        digest = "sha256:" + hashlib.sha256(data).hexdigest()
        self.items[digest] = data
        return {"mediaType": media_type, "digest": digest, "size": len(data)}


def layer_of(root: Path) -> tuple[bytes, str]:
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w") as tar:
        tar.add(str(root), arcname=".")
    diff_id = "sha256:" + hashlib.sha256(raw.getvalue()).hexdigest()
    return gzip.compress(raw.getvalue(), mtime=0), diff_id


def write(dest: Path, root: Path, platforms: list[str], image_name: str, image_config: dict):
    blobs = Blobs()
    layer, diff_id = layer_of(root)
    layer_desc = blobs.add(layer, LAYER)
    manifests = []
    for text in platforms:
        platform = parse_platform(text)
        config = dict(platform)
        config.update({
            "created": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
            "config": {**image_config, "ExposedPorts": {"8080/tcp": {}}},
            "rootfs": {"type": "layers", "diff_ids": [diff_id]},
        })
        config_desc = blobs.add(json.dumps(config).encode(), CONFIG)
        manifest = {"schemaVersion": 2, "mediaType": MANIFEST, "config": config_desc,
                    "layers": [layer_desc]}
        desc = blobs.add(json.dumps(manifest).encode(), MANIFEST)
        desc["platform"] = platform
        manifests.append(desc)
    image_index = {"schemaVersion": 2, "mediaType": INDEX, "manifests": manifests}
    index_desc = blobs.add(json.dumps(image_index).encode(), INDEX)
    index_desc["annotations"] = {"io.containerd.image.name": image_name,
                                 "org.opencontainers.image.ref.name": image_name.rsplit(":", 1)[-1]}
    top = {"schemaVersion": 2, "mediaType": INDEX, "manifests": [index_desc]}

    with tarfile.open(dest, "w") as tar:
        def put(name, data):
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = 0o644
            tar.addfile(info, io.BytesIO(data))
        put("oci-layout", json.dumps({"imageLayoutVersion": "1.0.0"}).encode())
        put("index.json", json.dumps(top).encode())
        for digest, data in blobs.items.items():
            put("blobs/sha256/" + digest.split(":", 1)[1], data)
