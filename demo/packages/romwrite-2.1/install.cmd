@echo off
rem Installs the KELO firmware flash tool and registers it where the update
rem engine looks for it (App Paths, Path = the tool's folder).
xcopy /y /q RomWrite.exe "%ProgramFiles%\KELO\RomWrite\"
xcopy /y /q RomWrite.ini "%ProgramFiles%\KELO\RomWrite\"
reg add "HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\RomWrite.exe" /v Path /t REG_SZ /d "%ProgramFiles%\KELO\RomWrite" /f >nul
reg add "HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\RomWrite" /v DisplayName /d RomWrite /f >nul
reg add "HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\RomWrite" /v DisplayVersion /d 2.1.0.0 /f >nul
