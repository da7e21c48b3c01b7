package main

import (
	"archive/tar"
	"errors"
	"fmt"
	"io"
	"os"
	"path"
	"path/filepath"
	"strings"

	v1 "github.com/google/go-containerregistry/pkg/v1"
	"github.com/google/go-containerregistry/pkg/v1/types"
)

// extractArchive unpacks the OCI layout tar into dir. Only plain files and folders are taken,
// and only below dir: the archive comes from a build of user code.
func extractArchive(archive, dir string) error {
	f, err := os.Open(archive)
	if err != nil {
		return fmt.Errorf("cannot open archive: %v", err)
	}
	defer f.Close()
	tr := tar.NewReader(f)
	for {
		hdr, err := tr.Next()
		if errors.Is(err, io.EOF) {
			return nil
		}
		if err != nil {
			return fmt.Errorf("archive unreadable: %v", err)
		}
		rel := path.Clean(hdr.Name)
		if rel == "." {
			continue
		}
		if path.IsAbs(rel) || rel == ".." || strings.HasPrefix(rel, "../") {
			return fmt.Errorf("archive entry %q leaves the layout", hdr.Name)
		}
		target := filepath.Join(dir, filepath.FromSlash(rel))
		switch hdr.Typeflag {
		case tar.TypeDir:
			if err := os.MkdirAll(target, 0o755); err != nil {
				return fmt.Errorf("cannot unpack archive: %v", err)
			}
		case tar.TypeReg:
			if err := writeFile(target, tr); err != nil {
				return err
			}
		default:
			return fmt.Errorf("archive entry %q is not a plain file", hdr.Name)
		}
	}
}

func writeFile(target string, r io.Reader) error {
	if err := os.MkdirAll(filepath.Dir(target), 0o755); err != nil {
		return fmt.Errorf("cannot unpack archive: %v", err)
	}
	out, err := os.OpenFile(target, os.O_CREATE|os.O_EXCL|os.O_WRONLY, 0o644)
	if err != nil {
		return fmt.Errorf("cannot unpack archive: %v", err)
	}
	if _, err := io.Copy(out, r); err != nil {
		out.Close()
		return fmt.Errorf("cannot unpack archive: %v", err)
	}
	return out.Close()
}

// onlyIndex returns what the tag must point at. A layout's index.json wraps the image's own
// index (buildx writes one entry, the multi-platform index); pushing that wrapper would give the
// registry a needless extra level, so a single nested index is unwrapped.
func onlyIndex(top v1.ImageIndex) (v1.ImageIndex, error) {
	manifest, err := top.IndexManifest()
	if err != nil {
		return nil, fmt.Errorf("archive index unreadable: %v", err)
	}
	if len(manifest.Manifests) == 0 {
		return nil, errors.New("archive holds no image")
	}
	if len(manifest.Manifests) == 1 {
		entry := manifest.Manifests[0]
		if entry.MediaType == types.OCIImageIndex || entry.MediaType == types.DockerManifestList {
			inner, err := top.ImageIndex(entry.Digest)
			if err != nil {
				return nil, fmt.Errorf("archive index unreadable: %v", err)
			}
			return inner, nil
		}
	}
	for _, entry := range manifest.Manifests {
		if entry.MediaType.IsIndex() {
			return nil, errors.New("archive holds more than one image index")
		}
	}
	// Platform manifests directly in index.json: the layout's index is the image index.
	return top, nil
}
