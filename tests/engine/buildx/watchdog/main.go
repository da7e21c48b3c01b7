// Stand-in for the function watchdog of the images the buildx stand-in builds for real: it
// starts the function's process (fprocess), waits until its port (upstream_url) takes
// connections, then forwards every request on :8080 to it, cutting a request off with 504 once
// exec_timeout has passed. The process's output is the container's output.
package main

import (
	"context"
	"errors"
	"log"
	"net"
	"net/http"
	"net/http/httputil"
	"net/url"
	"os"
	"os/exec"
	"os/signal"
	"path/filepath"
	"strconv"
	"strings"
	"syscall"
	"time"
)

func duration(name string, fallback time.Duration) time.Duration {
	text := os.Getenv(name)
	if n, err := strconv.Atoi(text); err == nil && n >= 0 {
		return time.Duration(n) * time.Second
	}
	if d, err := time.ParseDuration(text); err == nil {
		return d
	}
	return fallback
}

func main() {
	log.SetFlags(0)
	log.SetPrefix("watchdog: ")
	command := strings.Fields(os.Getenv("fprocess"))
	if len(command) == 0 {
		log.Fatal("fprocess is not set")
	}
	upstream, err := url.Parse(os.Getenv("upstream_url"))
	if err != nil || upstream.Host == "" {
		log.Fatalf("upstream_url %q is not an address", os.Getenv("upstream_url"))
	}
	limit := duration("exec_timeout", 10*time.Second)

	process := exec.Command(command[0], command[1:]...)
	process.Stdout, process.Stderr = os.Stdout, os.Stderr
	// The handler gets a moment to drain after the container is stopped, not the default ten
	// seconds of its own wait: nothing routes to it once the watchdog is gone.
	process.Env = append(os.Environ(), "healthcheck_interval=0")
	if err := process.Start(); err != nil {
		log.Fatalf("cannot start %q: %v", command[0], err)
	}
	log.Printf("forked %s (pid %d)", strings.Join(command, " "), process.Process.Pid)
	ended := make(chan error, 1)
	go func() { ended <- process.Wait() }()

	signals := make(chan os.Signal, 1)
	signal.Notify(signals, syscall.SIGTERM, syscall.SIGINT)
	go func() {
		sig := <-signals
		process.Process.Signal(sig)
	}()

	// Requests are taken only once the process listens: the port answering means the function
	// answers.
	for {
		conn, err := net.DialTimeout("tcp", upstream.Host, 100*time.Millisecond)
		if err == nil {
			conn.Close()
			break
		}
		select {
		case err := <-ended:
			log.Fatalf("the function ended before it listened: %v", err)
		case <-time.After(10 * time.Millisecond):
		}
	}

	proxy := httputil.NewSingleHostReverseProxy(upstream)
	proxy.ErrorHandler = func(w http.ResponseWriter, r *http.Request, err error) {
		if errors.Is(r.Context().Err(), context.DeadlineExceeded) {
			w.WriteHeader(http.StatusGatewayTimeout)
			w.Write([]byte("the function ran past its time limit of " + limit.String() + "\n"))
			return
		}
		w.WriteHeader(http.StatusBadGateway)
		w.Write([]byte("the function did not answer: " + err.Error() + "\n"))
	}
	handler := http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		ctx, cancel := context.WithTimeout(r.Context(), limit)
		defer cancel()
		proxy.ServeHTTP(w, r.WithContext(ctx))
	})
	listener, err := net.Listen("tcp", ":8080")
	if err != nil {
		log.Fatal(err)
	}
	log.Printf("listening on 8080, forwarding to %s, time limit %s", upstream, limit)
	go http.Serve(listener, handler)
	// The images' HEALTHCHECK takes this file for "ready", as it does the real watchdog's.
	lock := filepath.Join(os.TempDir(), ".lock")
	if err := os.WriteFile(lock, nil, 0o644); err != nil {
		log.Printf("cannot write %s: %v", lock, err)
	}

	err = <-ended
	var exit *exec.ExitError
	if errors.As(err, &exit) && exit.ExitCode() >= 0 {
		os.Exit(exit.ExitCode())
	}
	if err != nil {
		log.Fatal(err)
	}
}
