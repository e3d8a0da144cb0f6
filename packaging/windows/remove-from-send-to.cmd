@echo off
rem Takes "Tintfold (8-bit BMP)" out of Explorer's "Send to" menu again, as
rem add-to-send-to.cmd put it there. Nothing else of Tintfold is left behind: the
rem program itself lives only in the folder you unzipped. Any argument, such as
rem /quiet, runs it without waiting for a key at the end.
setlocal disabledelayedexpansion
set "quiet=%~1"
set "self=%~f0"
set "entry=%APPDATA%\Microsoft\Windows\SendTo\Tintfold (8-bit BMP).lnk"
set "said=%TEMP%\tintfold-send-to-%RANDOM%.txt"
if not exist "%entry%" goto :absent
del "%entry%"
echo "Tintfold (8-bit BMP)" is no longer in the "Send to" menu.
goto :end
:absent
echo "Tintfold (8-bit BMP)" was not in the "Send to" menu.
:end
if defined quiet exit /b 0
rem Opened with a double click, its window would close before this could be read:
rem then the script's own path is on cmd's command line, which only delayed
rem expansion shows safely. timeout, unlike pause, waits only when its input is the
rem console (and says nothing when it is not).
setlocal enabledelayedexpansion
> "!said!" echo(!cmdcmdline!
find /i "!self!" < "!said!" > nul
set "own_window=!errorlevel!"
del "!said!"
if "!own_window!"=="0" timeout /t -1 2> nul
exit /b 0
