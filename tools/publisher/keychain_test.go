package main

import "github.com/google/go-containerregistry/pkg/authn"

// staticToken lets the tests read back through the same token gate the publisher passed.
type staticToken struct{}

func (staticToken) Resolve(authn.Resource) (authn.Authenticator, error) {
	return &authn.Bearer{Token: goodToken}, nil
}
