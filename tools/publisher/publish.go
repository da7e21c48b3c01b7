package main

import (
	"errors"
	"fmt"
	"os"
	"regexp"

	"github.com/google/go-containerregistry/pkg/authn"
	"github.com/google/go-containerregistry/pkg/name"
	"github.com/google/go-containerregistry/pkg/v1/layout"
	"github.com/google/go-containerregistry/pkg/v1/remote"
)

type request struct {
	id, tag, registry, token, archive string
}

// The platform names repositories after 24-digit function IDs and tags after a UUID group; a
// value outside these forms could address another repository, so it is refused before any
// request is made.
var (
	idPattern  = regexp.MustCompile(`^[a-z0-9]+$`)
	tagPattern = regexp.MustCompile(`^[A-Za-z0-9_][A-Za-z0-9_.-]{0,127}$`)
)

func (r request) validate() error {
	switch {
	case r.registry == "":
		return errors.New("no registry given (--registry)")
	case !idPattern.MatchString(r.id):
		return fmt.Errorf("invalid function ID %q", r.id)
	case !tagPattern.MatchString(r.tag):
		return fmt.Errorf("invalid tag %q", r.tag)
	case r.token == "":
		return errors.New("no access token given (--token)")
	}
	return nil
}

func publish(r request) error {
	if err := r.validate(); err != nil {
		return err
	}
	ref, err := name.NewTag(r.registry+"/"+r.id+":"+r.tag, name.StrictValidation)
	if err != nil {
		return fmt.Errorf("invalid image name: %v", err)
	}

	dir, err := os.MkdirTemp("", "oci-layout-")
	if err != nil {
		return fmt.Errorf("cannot make a work folder: %v", err)
	}
	defer os.RemoveAll(dir)
	if err := extractArchive(r.archive, dir); err != nil {
		return err
	}
	index, err := layout.ImageIndexFromPath(dir)
	if err != nil {
		return fmt.Errorf("archive is not an OCI image layout: %v", err)
	}
	index, err = onlyIndex(index)
	if err != nil {
		return err
	}
	want, err := index.Digest()
	if err != nil {
		return fmt.Errorf("archive index unreadable: %v", err)
	}

	options := []remote.Option{
		remote.WithAuth(&authn.Bearer{Token: r.token}),
		remote.WithTransport(loopbackOnlyPlainHTTP(remote.DefaultTransport)),
		remote.WithUserAgent("vexa-publisher"),
	}
	if err := remote.WriteIndex(ref, index, options...); err != nil {
		return fmt.Errorf("push to %s refused: %v", ref.Context().RegistryStr(), err)
	}

	// Success means the registry now serves the tag with exactly what was pushed.
	desc, err := remote.Head(ref, options...)
	if err != nil {
		return fmt.Errorf("registry does not answer for %s after the push: %v", ref, err)
	}
	if desc.Digest != want {
		return fmt.Errorf("registry holds %s for %s, pushed %s", desc.Digest, ref, want)
	}
	return nil
}
