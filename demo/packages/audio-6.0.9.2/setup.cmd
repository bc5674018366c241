@echo off
rem Realtek HD audio driver 6.0.9.2 for the KeloBook Pro 15. Demo package: it
rem records the version that the driver's installation leaves in the device's
rem class key, where the update engine checks it.
reg add "HKLM\SYSTEM\CurrentControlSet\Control\Class\{4d36e96c-e325-11ce-bfc1-08002be10318}\0000" /v DriverVersion /d 6.0.9.2 /f >nul
