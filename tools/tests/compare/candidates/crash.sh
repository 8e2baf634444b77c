#!/bin/sh
# Killed by SIGSEGV.
kill -SEGV $$
