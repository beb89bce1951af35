#!/bin/sh
# A small child for tapline: a few lines with DOS line ends, one on standard error,
# then exit status 3.
printf 'compiling main.c\r\n'
printf 'main.c:12: warning: unused variable "n"\r\n' >&2
printf 'linking mern\r\n'
exit 3
