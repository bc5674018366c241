@echo off
rem KELO Photo Studio 2.0 (only for machines that have it installed).
msiexec /i PhotoStudio.msi /qn
