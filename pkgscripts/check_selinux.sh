#!/bin/sh
# Tells the installer whether SELinux stands in the way of installing the
# tools: exit 0 when it does not (not there, disabled or permissive), 1 when
# it enforces its policy, 3 when the mode cannot be read.
#
# The running mode is the one in the kernel's selinuxfs; without a mounted
# selinuxfs SELinux is not active, whatever its configuration file says.

for enforce in /sys/fs/selinux/enforce /selinux/enforce; do
  [ -e "$enforce" ] || continue
  if ! mode=$(cat "$enforce" 2>/dev/null); then
    echo "check_selinux: cannot read $enforce"
    exit 3
  fi
  case "$mode" in
    0)
      echo "SELinux is permissive"
      exit 0
      ;;
    1)
      echo "SELinux is enforcing its policy; set it to permissive to install the tools"
      exit 1
      ;;
    *)
      echo "check_selinux: unknown SELinux mode '$mode' in $enforce"
      exit 3
      ;;
  esac
done

echo "SELinux is not active"
exit 0
