@echo off
rem Takes "Tintfold (8-bit BMP)" out of Explorer's "Send to" menu again, as
rem add-to-send-to.cmd put it there. Nothing else of Tintfold is left behind: the
rem program itself lives only in the folder you unzipped.
setlocal
set "entry=%APPDATA%\Microsoft\Windows\SendTo\Tintfold (8-bit BMP).lnk"
if exist "%entry%" (
  del "%entry%"
  echo "Tintfold (8-bit BMP)" is no longer in the "Send to" menu.
) else (
  echo "Tintfold (8-bit BMP)" was not in the "Send to" menu.
)
rem Opened with a double click, the window would close before this could be read.
echo %cmdcmdline% | find /i "%~0" > nul && pause
exit /b 0
