@echo off
rem Installs the KELO firmware flash tool.
xcopy /y /q RomWrite.ini "%ProgramFiles%\KELO\RomWrite\"
