module standin/watchdog

go 1.22
