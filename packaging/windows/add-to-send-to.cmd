@echo off
rem Adds "Tintfold (8-bit BMP)" to Explorer's "Send to" menu, for you alone and
rem without administrator rights: select BMP files, right-click them, choose
rem "Send to", then "Tintfold (8-bit BMP)", and all of them are converted, each
rem beside itself, in one window. remove-from-send-to.cmd takes the entry away.
rem Any argument, such as /quiet, runs it without waiting for a key at the end.
rem
rem The folder's path may hold brackets, ampersands, semicolons, commas, percent and
rem exclamation marks and spaces: it reaches commands only as a for variable, which
rem cmd never parses as syntax, and delayed expansion is off while it does.
setlocal disabledelayedexpansion
set "status=1"
set "quiet=%~1"
set "self=%~f0"
set "entry=%APPDATA%\Microsoft\Windows\SendTo\Tintfold (8-bit BMP).lnk"
set "maker=%TEMP%\tintfold-send-to-%RANDOM%.js"
set "here=%~dp0."
rem Wine drops a percent sign from the script's own path; the current folder, when
rem it holds this script, stands in for it.
if not exist "%~dp0tintfold.exe" if exist "%~nx0" set "here=."
for %%d in ("%here%") do if not exist "%%~fd\tintfold.exe" goto :no_program
rem A shortcut to the program, made by Windows' own script host: cmd cannot write one.
> "%maker%" echo var shell = WScript.CreateObject("WScript.Shell");
>> "%maker%" echo var link = shell.CreateShortcut(WScript.Arguments(1));
>> "%maker%" echo link.TargetPath = WScript.Arguments(0);
>> "%maker%" echo link.IconLocation = WScript.Arguments(0) + ",0";
>> "%maker%" echo link.Description = "Converts 24-bit BMP files to 8-bit palette BMP files beside them";
>> "%maker%" echo link.Save();
for %%d in ("%here%") do cscript //nologo "%maker%" "%%~fd\tintfold.exe" "%entry%"
del "%maker%"
if not exist "%entry%" goto :not_made
set "status=0"
echo "Tintfold (8-bit BMP)" is now in the "Send to" menu of Explorer.
for %%d in ("%here%") do echo It starts %%~fd\tintfold.exe: if you move that folder, run this script again.
goto :end
:no_program
echo tintfold.exe is not beside this script: run it from the folder you unzipped.
goto :end
:not_made
echo The entry could not be made in your "Send to" folder (%%APPDATA%%\Microsoft\Windows\SendTo).
:end
if defined quiet exit /b %status%
rem Opened with a double click, its window would close before this could be read:
rem then the script's own path is on cmd's command line, which only delayed
rem expansion shows safely. timeout, unlike pause, waits only when its input is the
rem console (and says nothing when it is not).
setlocal enabledelayedexpansion
> "!maker!" echo(!cmdcmdline!
find /i "!self!" < "!maker!" > nul
set "own_window=!errorlevel!"
del "!maker!"
if "!own_window!"=="0" timeout /t -1 2> nul
exit /b %status%
