@echo off
rem KELO Control Center 1.5: power profiles, keyboard light, battery care.
msiexec /i ControlCenter.msi /qn
