package main

import (
	"archive/tar"
	"bytes"
	"io"
	"log"
	"net/http"
	"net/http/httptest"
	"os"
	"path/filepath"
	"strings"
	"testing"

	"github.com/google/go-containerregistry/pkg/name"
	"github.com/google/go-containerregistry/pkg/registry"
	v1 "github.com/google/go-containerregistry/pkg/v1"
	"github.com/google/go-containerregistry/pkg/v1/empty"
	"github.com/google/go-containerregistry/pkg/v1/layout"
	"github.com/google/go-containerregistry/pkg/v1/mutate"
	"github.com/google/go-containerregistry/pkg/v1/random"
	"github.com/google/go-containerregistry/pkg/v1/remote"
)

const goodToken = "token-123"

// tokenGate answers 401 unless the request carries the expected bearer token, the way the
// platform's registry refuses a foreign or expired token.
func tokenGate(next http.Handler) http.Handler {
	return http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		if r.Header.Get("Authorization") != "Bearer "+goodToken {
			w.Header().Set("WWW-Authenticate", `Basic realm="vexa"`)
			w.WriteHeader(http.StatusUnauthorized)
			io.WriteString(w, `{"errors":[{"code":"UNAUTHORIZED","message":"authentication required"}]}`)
			return
		}
		next.ServeHTTP(w, r)
	})
}

// writeLayoutArchive writes an OCI layout tar the way buildx does: index.json holding one
// multi-platform index whose manifests are the given platforms.
func writeLayoutArchive(t *testing.T, platforms ...v1.Platform) (string, v1.Hash) {
	t.Helper()
	var idx v1.ImageIndex = empty.Index
	for i := range platforms {
		img, err := random.Image(512, 2)
		if err != nil {
			t.Fatal(err)
		}
		idx = mutate.AppendManifests(idx, mutate.IndexAddendum{
			Add:        img,
			Descriptor: v1.Descriptor{Platform: &platforms[i]},
		})
	}
	dir := t.TempDir()
	lp, err := layout.Write(filepath.Join(dir, "layout"), empty.Index)
	if err != nil {
		t.Fatal(err)
	}
	if err := lp.AppendIndex(idx); err != nil {
		t.Fatal(err)
	}
	archive := filepath.Join(dir, "oci.tar")
	tarFolder(t, filepath.Join(dir, "layout"), archive)
	digest, err := idx.Digest()
	if err != nil {
		t.Fatal(err)
	}
	return archive, digest
}

func tarFolder(t *testing.T, root, archive string) {
	t.Helper()
	var buf bytes.Buffer
	tw := tar.NewWriter(&buf)
	err := filepath.Walk(root, func(p string, info os.FileInfo, err error) error {
		if err != nil || p == root {
			return err
		}
		rel, _ := filepath.Rel(root, p)
		hdr, _ := tar.FileInfoHeader(info, "")
		hdr.Name = filepath.ToSlash(rel)
		if err := tw.WriteHeader(hdr); err != nil {
			return err
		}
		if info.Mode().IsRegular() {
			data, err := os.ReadFile(p)
			if err != nil {
				return err
			}
			_, err = tw.Write(data)
			return err
		}
		return nil
	})
	if err == nil {
		err = tw.Close()
	}
	if err == nil {
		err = os.WriteFile(archive, buf.Bytes(), 0o644)
	}
	if err != nil {
		t.Fatal(err)
	}
}

func startRegistry(t *testing.T) string {
	t.Helper()
	server := httptest.NewServer(tokenGate(registry.New(registry.Logger(log.New(io.Discard, "", 0)))))
	t.Cleanup(server.Close)
	return strings.TrimPrefix(server.URL, "http://")
}

func runPublisher(args ...string) (int, string) {
	var stderr bytes.Buffer
	code := run(args, &stderr)
	return code, stderr.String()
}

func TestPushesEveryPlatformAndTheIndex(t *testing.T) {
	host := startRegistry(t)
	archive, digest := writeLayoutArchive(t,
		v1.Platform{OS: "linux", Architecture: "amd64"},
		v1.Platform{OS: "linux", Architecture: "arm64"})
	const id = "0123456789abcdef01234567"

	code, stderr := runPublisher("--id", id, "--tag", "a1b2c3d4e5f6", "--registry", host,
		"--token", goodToken, "--archive", archive)
	if code != 0 || stderr != "" {
		t.Fatalf("exit %d, stderr %q", code, stderr)
	}

	ref, _ := name.ParseReference(host + "/" + id + ":a1b2c3d4e5f6")
	idx, err := remote.Index(ref, remote.WithAuthFromKeychain(staticToken{}))
	if err != nil {
		t.Fatal(err)
	}
	got, _ := idx.Digest()
	if got != digest {
		t.Fatalf("registry holds %s, archive index %s", got, digest)
	}
	manifest, _ := idx.IndexManifest()
	var archs []string
	for _, m := range manifest.Manifests {
		img, err := idx.Image(m.Digest)
		if err != nil {
			t.Fatalf("platform manifest %s not pulled back: %v", m.Digest, err)
		}
		if _, err := img.Layers(); err != nil {
			t.Fatal(err)
		}
		archs = append(archs, m.Platform.Architecture)
	}
	if strings.Join(archs, ",") != "amd64,arm64" {
		t.Fatalf("platforms %v", archs)
	}
}

func TestFailuresGiveOneReasonLine(t *testing.T) {
	host := startRegistry(t)
	archive, _ := writeLayoutArchive(t, v1.Platform{OS: "linux", Architecture: "amd64"})
	escaping := filepath.Join(t.TempDir(), "escape.tar")
	writeTar(t, escaping, "../outside", "x")
	notLayout := filepath.Join(t.TempDir(), "junk.tar")
	writeTar(t, notLayout, "hello.txt", "x")

	cases := []struct {
		name, registry, token, id, archive, want string
	}{
		{"wrong token", host, "stale", "abc", archive, "401 Unauthorized"},
		{"unreachable registry", "127.0.0.1:1", goodToken, "abc", archive, "connection refused"},
		{"missing archive", host, goodToken, "abc", "/nonexistent/oci.tar", "cannot open archive"},
		{"archive leaving its folder", host, goodToken, "abc", escaping, "leaves the layout"},
		{"archive that is no layout", host, goodToken, "abc", notLayout, "not an OCI image layout"},
		{"repository path in the ID", host, goodToken, "abc/../other", archive, "invalid function ID"},
		{"no token", host, "", "abc", archive, "no access token"},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			code, stderr := runPublisher("--id", c.id, "--tag", "a1b2c3d4e5f6",
				"--registry", c.registry, "--token", c.token, "--archive", c.archive)
			if code != 1 {
				t.Fatalf("exit %d", code)
			}
			if strings.Count(stderr, "\n") != 1 || !strings.HasSuffix(stderr, "\n") {
				t.Fatalf("want one line, got %q", stderr)
			}
			if !strings.Contains(stderr, c.want) {
				t.Fatalf("want %q in %q", c.want, stderr)
			}
			if strings.Contains(stderr, goodToken) {
				t.Fatalf("token shown in %q", stderr)
			}
		})
	}
}

func TestPlainHTTPOnlyOnLoopback(t *testing.T) {
	reached := false
	next := roundTripper(func(*http.Request) (*http.Response, error) {
		reached = true
		return &http.Response{StatusCode: 200, Body: io.NopCloser(strings.NewReader(""))}, nil
	})
	rt := loopbackOnlyPlainHTTP(next)
	for _, c := range []struct {
		url  string
		pass bool
	}{
		{"http://127.0.0.1:5000/v2/", true},
		{"http://localhost:5000/v2/", true},
		{"http://[::1]:5000/v2/", true},
		{"http://10.1.2.3:5000/v2/", false},
		{"http://registry.example.com/v2/", false},
		{"https://registry.example.com/v2/", true},
	} {
		reached = false
		req, _ := http.NewRequest("GET", c.url, nil)
		_, err := rt.RoundTrip(req)
		if (err == nil) != c.pass || reached != c.pass {
			t.Errorf("%s: err %v, reached %v", c.url, err, reached)
		}
	}
}

func writeTar(t *testing.T, archive, entry, content string) {
	t.Helper()
	var buf bytes.Buffer
	tw := tar.NewWriter(&buf)
	tw.WriteHeader(&tar.Header{Name: entry, Mode: 0o644, Size: int64(len(content)), Typeflag: tar.TypeReg})
	io.WriteString(tw, content)
	tw.Close()
	if err := os.WriteFile(archive, buf.Bytes(), 0o644); err != nil {
		t.Fatal(err)
	}
}
