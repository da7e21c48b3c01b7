// publisher pushes the OCI image archive that a multi-architecture build left at /tmp/oci.tar to
// <registry>/<function ID>:<tag>: every platform's manifest, their layers and the index, with the
// caller's access token as the bearer credential. It exits 0 only once the registry answers for
// the tag with the index just pushed; otherwise it writes one reason line on standard error.
package main

import (
	"flag"
	"fmt"
	"io"
	"os"
	"strings"
)

func main() {
	os.Exit(run(os.Args[1:], os.Stderr))
}

func run(args []string, stderr io.Writer) int {
	var req request
	flags := flag.NewFlagSet("publisher", flag.ContinueOnError)
	flags.SetOutput(io.Discard)
	flags.StringVar(&req.id, "id", "", "function ID (the repository name)")
	flags.StringVar(&req.tag, "tag", "", "image tag")
	flags.StringVar(&req.registry, "registry", "", "registry host[:port]")
	flags.StringVar(&req.token, "token", "", "bearer token for the registry")
	flags.StringVar(&req.archive, "archive", "/tmp/oci.tar", "OCI image layout archive")
	if err := flags.Parse(args); err != nil {
		return fail(stderr, err)
	}
	if err := publish(req); err != nil {
		return fail(stderr, err)
	}
	return 0
}

// fail writes the reason as a single line: the caller shows it to the user verbatim.
func fail(stderr io.Writer, err error) int {
	reason := strings.Join(strings.Fields(err.Error()), " ")
	fmt.Fprintln(stderr, reason)
	return 1
}
