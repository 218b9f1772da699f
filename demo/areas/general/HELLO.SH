#!/bin/sh
echo "Hello from the demo board."
