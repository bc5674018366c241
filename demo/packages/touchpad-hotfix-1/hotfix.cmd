@echo off
rem Precision touchpad palm rejection hotfix for the KeloBook Pro 15.
reg add "HKLM\SOFTWARE\Kelo\Hotfix\KB15 Touchpad Hotfix" /v DisplayVersion /d 1 /f
