@echo off
rem Moves this machine from a "Norvaxis Check" entry that "nvxcheck -install" made to
rem the Windows Installer package of this release, which must lie beside this file:
rem
rem   move-to-package.cmd [LOG]        as Administrator (or LocalSystem)
rem
rem LOG is the package's log, by default %SystemRoot%\Logs\nvxcheck-move-msi.log. Exit status: 0
rem when moved or when there is nothing to move, 3010 when moved and Windows needs a
rem restart, 1 when it stopped before the package ran (what it changed it undid), and
rem otherwise the package's own status, after the old entry was installed again.
rem tools/package writes the version and the upgrade code in from the built packages.
setlocal EnableExtensions
set "service=Norvaxis Check"
set "version=@VERSION@"
set "upgrade_code=@UPGRADE_CODE@"
rem The upgrade code as Windows Installer names its key: each of the first three groups
rem reversed, each byte of the last two with its two digits swapped.
set "packed_code=@PACKED_UPGRADE_CODE@"
set "service_key=HKLM\SYSTEM\CurrentControlSet\Services\%service%"
set "family_key=HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Installer\UpgradeCodes\%packed_code%"
set "log=%~1"
if not defined log set "log=%SystemRoot%\Logs\nvxcheck-move-msi.log"
set "output=%TEMP%\nvxcheck-move-output.txt"
rem find.exe rather than findstr: Wine's findstr ends with 0 whether or not it matches,
rem and the tests run this script under Wine.
set "find=%SystemRoot%\System32\find.exe"

rem The x64 package on 64-bit Windows, where the x86 one is refused; PROCESSOR_ARCHITEW6432
rem is set where a 32-bit cmd runs on 64-bit Windows. ARM64 runs the x64 package emulated.
set "arch=x86"
for %%a in ("%PROCESSOR_ARCHITECTURE%" "%PROCESSOR_ARCHITEW6432%") do (
  if /i %%a=="AMD64" set "arch=x64"
  if /i %%a=="ARM64" set "arch=x64"
)
rem Windows Installer registers products in the 64-bit view of the registry, which a
rem 32-bit reg.exe does not see unless asked; and a 32-bit process reaches the 64-bit
rem msiexec only through Sysnative.
set "view="
if "%arch%"=="x64" set "view=/reg:64"
set "msiexec=msiexec.exe"
if exist "%SystemRoot%\Sysnative\msiexec.exe" set "msiexec=%SystemRoot%\Sysnative\msiexec.exe"
set "package=%~dp0nvxcheck-%version%-%arch%.msi"

reg query "%service_key%" /v ImagePath >nul 2>&1
if errorlevel 1 (
  echo There is no "%service%" service entry: nothing to move. Install the package itself.
  exit /b 0
)
reg query "%family_key%" %view% >nul 2>&1
if not errorlevel 1 (
  echo The "%service%" entry belongs to the installed package ^(upgrade code %upgrade_code%^): nothing to move.
  exit /b 0
)

set "old="
for /f "tokens=1,2,*" %%a in ('reg query "%service_key%" /v ImagePath 2^>nul') do (
  if /i "%%a"=="ImagePath" set "old=%%~c"
)
if not defined old (
  echo The path of the "%service%" entry could not be read from %service_key%. Nothing changed.
  exit /b 1
)
for %%f in ("%old%") do (
  set "old=%%~ff"
  set "old_folder=%%~dpf"
  set "old_name=%%~nxf"
)
echo Found the "%service%" entry of "nvxcheck -install", with no installed package of upgrade code %upgrade_code%: "%old%".
if not exist "%old%" (
  echo Its executable is missing, so it cannot remove its entry. Nothing changed.
  exit /b 1
)
if not exist "%package%" (
  echo The package for this machine ^(%arch%^), "%package%", is missing. Nothing changed.
  exit /b 1
)

sc.exe query "%service%" | "%find%" "STOPPED" >nul
if errorlevel 1 (
  echo Stopping "%service%".
  net stop "%service%"
)
sc.exe query "%service%" | "%find%" "STOPPED" >nul
if errorlevel 1 (
  echo "%service%" could not be stopped. Nothing changed.
  exit /b 1
)

echo Removing the entry: "%old%" -remove
"%old%" -remove >"%output%" 2>&1
type "%output%"
echo.
"%find%" "DeleteService SUCCESS" "%output%" >nul
if errorlevel 1 (
  echo The entry could not be removed. Starting "%service%" again; nothing else changed.
  net start "%service%"
  exit /b 1
)

echo Installing "%package%" quietly, log "%log%".
start "" /wait "%msiexec%" /i "%package%" /qn /norestart /l*v "%log%"
set "status=%ERRORLEVEL%"
if "%status%"=="0" goto :installed
if "%status%"=="3010" goto :installed

echo The package failed with exit status %status% ^(see "%log%"^).
echo Installing the earlier entry again from "%old_folder%", so that the machine stays watched.
pushd "%old_folder%"
"%old_name%" -install >"%output%" 2>&1
popd
type "%output%"
echo.
"%find%" "installed as a service." "%output%" >nul
if errorlevel 1 (
  echo The earlier entry could not be installed again: the machine is not watched. Install it by hand.
  goto :end
)
echo Starting "%service%".
net start "%service%"
if errorlevel 1 echo "%service%" did not start: the machine is not watched. Start it by hand.
goto :end

:installed
if "%status%"=="3010" (echo The package is installed; Windows needs a restart to finish ^(3010^).) else (echo The package is installed.)
rem An entry made in the package's own folder left its file there, which the package
rem has replaced (or kept, when newer) as its own.
set "own=%ProgramFiles%\Norvaxis Check\nvxcheck.exe"
if defined ProgramW6432 if "%arch%"=="x64" set "own=%ProgramW6432%\Norvaxis Check\nvxcheck.exe"
if /i "%old%"=="%own%" (
  echo The earlier executable was the package's own file, "%own%": kept.
  goto :end
)
del /f "%old%"
if exist "%old%" (
  echo The earlier executable "%old%" could not be deleted: delete it by hand, so that no second copy can be installed again.
  goto :end
)
echo Deleted the earlier executable "%old%".
rem Removes the folder only when nothing else is kept in it.
rmdir "%old_folder:~0,-1%" 2>nul && echo Removed its folder "%old_folder:~0,-1%", which was empty.

:end
echo Exit status %status%.
exit /b %status%
