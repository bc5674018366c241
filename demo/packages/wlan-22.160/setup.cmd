@echo off
rem Wireless LAN driver 22.160 for the AX211 module option.
pnputil /add-driver NetwKelo.inf /install
