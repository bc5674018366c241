@echo off
rem Realtek HD audio driver 6.0.9.2 for the KeloBook Pro 15.
pnputil /add-driver HDXKELO.inf /install
