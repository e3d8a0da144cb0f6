@echo off
rem Adds "Tintfold (8-bit BMP)" to Explorer's "Send to" menu, for you alone and
rem without administrator rights: select BMP files, right-click them, choose
rem "Send to", then "Tintfold (8-bit BMP)", and all of them are converted, each
rem beside itself, in one window. remove-from-send-to.cmd takes the entry away.
setlocal
set "status=1"
set "program=%~dp0tintfold.exe"
set "entry=%APPDATA%\Microsoft\Windows\SendTo\Tintfold (8-bit BMP).lnk"
if not exist "%program%" (
  echo tintfold.exe is not beside this script: run it from the folder you unzipped.
  goto :end
)
rem A shortcut to the program, made by Windows' own script host: cmd cannot write one.
set "maker=%TEMP%\tintfold-send-to-%RANDOM%.js"
> "%maker%" echo var shell = WScript.CreateObject("WScript.Shell");
>> "%maker%" echo var link = shell.CreateShortcut(WScript.Arguments(1));
>> "%maker%" echo link.TargetPath = WScript.Arguments(0);
>> "%maker%" echo link.IconLocation = WScript.Arguments(0) + ",0";
>> "%maker%" echo link.Description = "Converts 24-bit BMP files to 8-bit palette BMP files beside them";
>> "%maker%" echo link.Save();
cscript //nologo "%maker%" "%program%" "%entry%"
del "%maker%"
if exist "%entry%" (
  set "status=0"
  echo "Tintfold (8-bit BMP)" is now in the "Send to" menu of Explorer.
  echo It starts %program%: if you move that folder, run this script again.
) else (
  echo The entry could not be made in %APPDATA%\Microsoft\Windows\SendTo.
)
:end
rem Opened with a double click, the window would close before this could be read.
echo %cmdcmdline% | find /i "%~0" > nul && pause
exit /b %status%
