@echo off
rem KELO Fleet Patch 3.5.0: the update client updates itself.
msiexec /i FleetPatch.msi /qn REBOOT=ReallySuppress
