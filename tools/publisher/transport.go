package main

import (
	"fmt"
	"net"
	"net/http"
)

// loopbackOnlyPlainHTTP lets plain HTTP reach registries on this machine only. The registry
// library would fall back to HTTP for private-range addresses too, which would send the access
// token in the clear across a network; TLS verification itself is left untouched.
func loopbackOnlyPlainHTTP(next http.RoundTripper) http.RoundTripper {
	return roundTripper(func(req *http.Request) (*http.Response, error) {
		if req.URL.Scheme == "http" && !isLoopback(req.URL.Hostname()) {
			return nil, fmt.Errorf("refusing plain HTTP to %s", req.URL.Host)
		}
		return next.RoundTrip(req)
	})
}

type roundTripper func(*http.Request) (*http.Response, error)

func (f roundTripper) RoundTrip(req *http.Request) (*http.Response, error) { return f(req) }

func isLoopback(host string) bool {
	if host == "localhost" {
		return true
	}
	ip := net.ParseIP(host)
	return ip != nil && ip.IsLoopback()
}
