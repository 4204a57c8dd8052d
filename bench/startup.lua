-- Counterpart of bench/startup.kasm: one line on standard error.
io.stderr:write("started\n")
