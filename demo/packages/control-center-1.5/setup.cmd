@echo off
rem KELO Control Center 1.5: power profiles, keyboard light, battery care.
rem Demo package: it records the uninstall entry the installer would leave.
reg add "HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\KeloControlCenter" /v DisplayName /d "KELO Control Center" /f >nul
reg add "HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\KeloControlCenter" /v DisplayVersion /d 1.5.0.0 /f >nul
