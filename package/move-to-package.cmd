@echo off
rem Moves this machine from a "Norvaxis Check" entry that "nvxcheck -install" made to
rem the Windows Installer package of this release, which must lie beside this file, and
rem installs the package where there is no entry at all:
rem
rem   move-to-package.cmd [LOG]        as Administrator (or LocalSystem)
rem
rem LOG is the package's log, by default move-msi.log in the folder Logs of the
rem package's folder under Program Files, which only administrators and SYSTEM can
rem write; the script keeps what "-remove" and "-install" print there too. Exit status:
rem 0 when moved, installed, or when the package's own entry is there; 3010 when moved
rem or installed and Windows needs a restart; 1 when it stopped before the package ran
rem (what it changed it undid); @MOVE_UNWATCHED@ when it left the machine unwatched (a
rem removed entry still there after @MOVE_WAIT_SECONDS@ seconds, or the earlier entry
rem could not be installed again or started); otherwise the package's own status, after
rem the old entry was installed again and started.
rem tools/release_scripts.py writes the version, the codes and the figures in.
setlocal EnableExtensions
set "service=Norvaxis Check"
set "version=@VERSION@"
set "upgrade_code=@UPGRADE_CODE@"
rem The upgrade code as Windows Installer names its key: each of the first three groups
rem reversed, each byte of the last two with its two digits swapped.
set "packed_code=@PACKED_UPGRADE_CODE@"
set "wait_seconds=@MOVE_WAIT_SECONDS@"
set "unwatched=@MOVE_UNWATCHED@"
set "service_key=HKLM\SYSTEM\CurrentControlSet\Services\%service%"
set "family_key=HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Installer\UpgradeCodes\%packed_code%"
rem find.exe rather than findstr: Wine's findstr ends with 0 whether or not it matches,
rem and the tests run this script under Wine.
set "find=%SystemRoot%\System32\find.exe"

rem The x64 package on x64 Windows, where the x86 one is refused; the x86 package on
rem 32-bit Windows and on ARM64, which processes no x64 package (its Template names x64)
rem and runs x86 programs under emulation. PROCESSOR_ARCHITEW6432 is set where a
rem 32-bit cmd runs on 64-bit Windows.
set "arch=x86"
set "windows64="
for %%a in ("%PROCESSOR_ARCHITECTURE%" "%PROCESSOR_ARCHITEW6432%") do (
  if /i %%a=="AMD64" set "arch=x64"& set "windows64=1"
  if /i %%a=="ARM64" set "windows64=1"
)
rem Windows Installer registers products in the 64-bit view of the registry, which a
rem 32-bit reg.exe does not see unless asked; and a 32-bit process reaches the 64-bit
rem msiexec only through Sysnative.
set "view="
if defined windows64 set "view=/reg:64"
set "msiexec=msiexec.exe"
if exist "%SystemRoot%\Sysnative\msiexec.exe" set "msiexec=%SystemRoot%\Sysnative\msiexec.exe"
set "package=%~dp0nvxcheck-%version%-%arch%.msi"
rem The package's folder: Program Files of the package's own architecture.
set "own_folder=%ProgramFiles%\Norvaxis Check"
if "%arch%"=="x64" if defined ProgramW6432 set "own_folder=%ProgramW6432%\Norvaxis Check"
rem (Wine's cmd misreads "if defined" of a name with parentheses.)
set "programs_x86=%ProgramFiles(x86)%"
if "%arch%"=="x86" if not "%programs_x86%"=="" set "own_folder=%programs_x86%\Norvaxis Check"
set "own=%own_folder%\nvxcheck.exe"
rem Nothing under %TEMP%, which is C:\Windows\Temp for SYSTEM, where any local user may
rem make a name first and hold it: a folder under Program Files is made by
rem administrators or SYSTEM only.
set "logs=%own_folder%\Logs"
set "log=%~1"
if not defined log set "log=%logs%\move-msi.log"
set "output=%logs%\move-output.txt"
echo The package for this machine ^(%arch%^): "%package%".

reg query "%family_key%" %view% >nul 2>&1
if not errorlevel 1 (
  reg query "%service_key%" /v ImagePath >nul 2>&1
  if errorlevel 1 (
    echo A package of upgrade code %upgrade_code% is installed, but there is no "%service%" entry: repair the package. Nothing changed.
    exit /b 1
  )
  echo The "%service%" entry belongs to the installed package ^(upgrade code %upgrade_code%^): nothing to move.
  exit /b 0
)
if not exist "%package%" (
  echo The package for this machine ^(%arch%^), "%package%", is missing. Nothing changed.
  exit /b 1
)
if not exist "%logs%\" mkdir "%logs%"
if not exist "%logs%\" (
  echo The folder "%logs%" could not be made. Nothing changed.
  exit /b 1
)

reg query "%service_key%" /v ImagePath >nul 2>&1
if errorlevel 1 (
  echo There is no "%service%" service entry and no installed package: installing the package.
  set "old="
  goto :install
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
rem The service manager deletes a removed entry only once every handle to it is closed;
rem until then the package cannot create its own (1923) and "-install" cannot either.
call :gone
if errorlevel 1 (
  echo The removed entry is still there after %wait_seconds% seconds: something holds it open ^(the Services console, a monitoring agent^). No package was run, and the machine is not watched: close what holds it, or restart Windows, and run this script again.
  set "status=%unwatched%"
  goto :end
)

:install
echo Installing "%package%" quietly, log "%log%".
start "" /wait "%msiexec%" /i "%package%" /qn /norestart /l*v "%log%"
set "status=%ERRORLEVEL%"
if "%status%"=="0" goto :installed
if "%status%"=="3010" goto :installed

echo The package failed with exit status %status% ^(see "%log%"^).
if not defined old goto :end
echo Installing the earlier entry again from "%old_folder%", so that the machine stays watched.
rem A package that failed after it had made its entry has removed it again.
call :gone
if errorlevel 1 (
  echo The package's removed entry is still there after %wait_seconds% seconds: the earlier entry cannot be installed again, and the machine is not watched. Close what holds it, or restart Windows, and run this script again.
  set "status=%unwatched%"
  goto :end
)
pushd "%old_folder%"
"%old_name%" -install >"%output%" 2>&1
popd
type "%output%"
echo.
"%find%" "installed as a service." "%output%" >nul
if errorlevel 1 (
  echo The earlier entry could not be installed again: the machine is not watched. Install it by hand.
  set "status=%unwatched%"
  goto :end
)
echo Starting "%service%".
net start "%service%"
if errorlevel 1 (
  echo "%service%" did not start: the machine is not watched. Start it by hand.
  set "status=%unwatched%"
)
goto :end

:installed
if "%status%"=="3010" (echo The package is installed; Windows needs a restart to finish ^(3010^).) else (echo The package is installed.)
if not defined old goto :end
rem An entry made in the package's own folder left its file there, which the package
rem has replaced (or kept, when newer) as its own. The two paths are compared in their
rem short forms, each part's 8.3 name where it has one: %%~f keeps a short part as it
rem is written, and an ImagePath in 8.3 form would otherwise delete the package's file.
for %%f in ("%old%") do set "old_short=%%~sf"
for %%f in ("%own%") do set "own_short=%%~sf"
if /i "%old_short%"=="%own_short%" (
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

rem Waits, a second at a time and for wait_seconds at most, until the service manager
rem has no "Norvaxis Check" entry; ends with 1 when the bound ran out.
:gone
set /a "waited=0"
:gone_again
sc.exe query "%service%" >nul 2>&1
if errorlevel 1 exit /b 0
if %waited% geq %wait_seconds% exit /b 1
if %waited%==0 echo Waiting, for %wait_seconds% seconds at most, until the removed entry is gone.
rem ping's second echo comes a second after the first; timeout refuses redirected input.
ping -n 2 127.0.0.1 >nul
set /a "waited+=1"
goto :gone_again
