@echo off
rem Flashes KB15112 with the maker's flash tool; the machine restarts.
"%ProgramFiles%\KELO\RomWrite\RomWrite.exe" /image:KB15112.bin /reboot
