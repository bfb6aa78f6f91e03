<#
.SYNOPSIS
    Richtet den Korvanta-Connector ein: liest die Setup-Konfiguration und
    prüft die Verbindung zum SQL Server der JTL-Wawi.

.DESCRIPTION
    korvanta-setup.exe entpackt das Connector-Paket, schreibt eine
    Setup-Konfiguration (JSON mit zehn Textwerten) in den Temp-Ordner und
    startet dieses Skript verborgen mit
        powershell.exe -NoProfile -ExecutionPolicy Bypass -WindowStyle Hidden
                       -File setup-gui.ps1 -ConfigPath <Datei>
    im Installationsordner. Die Datei wird gelöscht, sobald das Skript endet.

    Exit-Code 0 heißt Erfolg; jeder andere Code heißt Fehler. Bei einem Fehler
    zeigt der Installer die letzten Zeilen dessen an, was dieses Skript auf
    die Standardausgabe schreibt: Meldungen deshalb kurz, deutsch und mit der
    wichtigsten Aussage in der letzten Zeile. Passwort und Connector-Schlüssel
    werden nie ausgegeben.

    Fortschritt für Wartende gibt es mit -Verbose.

    Rechte im Installationsordner: korvanta-setup.exe übergibt den Ordner
    %ProgramData%\Korvanta\Connector den Administratoren, bevor es entpackt.
    Besitzer ist die Gruppe Administratoren; SYSTEM und Administratoren dürfen
    alles, Benutzer nur lesen und ausführen, und alles darunter erbt genau das.
    Ein Connector, der nicht als SYSTEM oder Administrator läuft, kann dort
    also nichts schreiben. Braucht er einen beschreibbaren Ordner (Protokolle,
    Zustand), muss dieses Skript ihn anlegen und genau dem Konto, unter dem
    der Connector läuft, Schreibrechte darauf geben (Beispiel bei der
    Einrichtung des Connectors unten). Dieses Beispielskript schreibt nichts
    in den Installationsordner.

    Exit-Codes:
        0  Einrichtung erfolgreich
        1  unerwarteter Fehler
        2  Setup-Konfiguration fehlt, ist nicht lesbar oder kein gültiges JSON
        3  Setup-Konfiguration unvollständig oder ungültig
        4  SQL Server nicht erreichbar

.PARAMETER ConfigPath
    Pfad der Setup-Konfiguration (JSON).

.EXAMPLE
    powershell.exe -NoProfile -ExecutionPolicy Bypass -File .\setup-gui.ps1 -ConfigPath C:\Temp\Korvanta-Setup-1.json -Verbose
#>
[CmdletBinding()]
param(
    [string] $ConfigPath = ''
)

# Note for editing: PowerShell reads the typographic quotes „ “ ” as double
# quotes, so German quotes only go into single-quoted strings (use -f).

Set-StrictMode -Version 2.0
$ErrorActionPreference = 'Stop'

# The installer reads this script's output through a pipe as UTF-8. It starts
# the script without a console, so the console code page cannot be changed:
# write UTF-8 bytes to the redirected output directly. In a console window
# (a maintainer running the script by hand) the console's own writer is right.
if ([Console]::IsOutputRedirected) {
    $stdoutStream = [Console]::OpenStandardOutput()
    $utf8 = New-Object System.Text.UTF8Encoding -ArgumentList $false
    $script:Out = New-Object System.IO.StreamWriter -ArgumentList $stdoutStream, $utf8
    $script:Out.AutoFlush = $true
} else {
    $script:Out = [Console]::Out
}

# Names of the ten members, exactly as the installer writes them.
$RequiredMembers = @('connectorKey', 'database', 'instance', 'orgId', 'password',
                     'port', 'profitBase', 'server', 'syncUrl', 'user')
# Members that may hold an empty text.
$OptionalValues = @('instance', 'port', 'orgId')

$DefaultSqlPort = 1433
$SqlBrowserPort = 1434
$ConnectTimeoutMs = 5000
$BrowserTimeoutMs = 2000

function Write-Line([string] $Text) {
    $script:Out.WriteLine($Text)
}

function Stop-Setup([int] $Code, [string] $Text) {
    Write-Line $Text
    $script:Out.Flush()
    exit $Code
}

function Read-SetupConfig([string] $Path) {
    if ([string]::IsNullOrWhiteSpace($Path)) {
        Stop-Setup 2 'Es wurde keine Setup-Konfiguration übergeben (Parameter -ConfigPath fehlt).'
    }
    if (-not (Test-Path -LiteralPath $Path -PathType Leaf)) {
        Stop-Setup 2 "Die Setup-Konfiguration wurde nicht gefunden: $Path"
    }
    try {
        $text = [System.IO.File]::ReadAllText($Path, (New-Object System.Text.UTF8Encoding $false))
    } catch {
        Stop-Setup 2 "Die Setup-Konfiguration konnte nicht gelesen werden: $Path"
    }
    try {
        $config = ConvertFrom-Json -InputObject $text
    } catch {
        # The parser's message quotes the file's content, which holds the
        # password and the connector key: never pass it on.
        Stop-Setup 2 'Die Setup-Konfiguration ist kein gültiges JSON.'
    }
    if ($null -eq $config -or -not ($config -is [System.Management.Automation.PSCustomObject])) {
        Stop-Setup 2 'Die Setup-Konfiguration ist kein JSON-Objekt.'
    }
    return $config
}

function Test-SetupConfig($Config) {
    $names = @($Config.PSObject.Properties | ForEach-Object { $_.Name })
    $missing = @($RequiredMembers | Where-Object { $names -cnotcontains $_ })
    if ($missing.Count -gt 0) {
        Stop-Setup 3 ('In der Setup-Konfiguration fehlen Angaben: ' + ($missing -join ', ') + '.')
    }
    $notText = @($RequiredMembers | Where-Object { -not ($Config.$_ -is [string]) })
    if ($notText.Count -gt 0) {
        Stop-Setup 3 ('In der Setup-Konfiguration sind diese Angaben kein Text: ' + ($notText -join ', ') + '.')
    }
    $empty = @($RequiredMembers | Where-Object {
        ($OptionalValues -cnotcontains $_) -and [string]::IsNullOrWhiteSpace($Config.$_)
    })
    if ($empty.Count -gt 0) {
        Stop-Setup 3 ('In der Setup-Konfiguration sind diese Angaben leer: ' + ($empty -join ', ') + '.')
    }
}

# Asks the SQL Server Browser (UDP 1434) for the TCP port of a named
# instance. Returns the port, or $null when the browser does not answer.
function Get-SqlBrowserPort([string] $HostName, [string] $InstanceName) {
    $udp = $null
    try {
        $udp = New-Object System.Net.Sockets.UdpClient
        $udp.Client.ReceiveTimeout = $BrowserTimeoutMs
        # CLNT_UCAST_INST: 0x04 followed by the instance name.
        $request = [byte[]](@([byte]4) + [System.Text.Encoding]::Default.GetBytes($InstanceName))
        [void] $udp.Send($request, $request.Length, $HostName, $SqlBrowserPort)
        $remote = New-Object System.Net.IPEndPoint ([System.Net.IPAddress]::Any), 0
        $reply = $udp.Receive([ref] $remote)
        # SVR_RESP: 0x05, a 16-bit length, then "ServerName;…;tcp;PORT;;".
        if ($reply.Length -lt 4 -or $reply[0] -ne 5) { return $null }
        $answer = [System.Text.Encoding]::Default.GetString($reply, 3, $reply.Length - 3)
        if ($answer -match '(?:^|;)tcp;(\d{1,5})(?:;|$)') {
            $found = [int] $Matches[1]
            if ($found -ge 1 -and $found -le 65535) { return $found }
        }
        return $null
    } catch {
        return $null
    } finally {
        if ($null -ne $udp) { $udp.Close() }
    }
}

# Opens a TCP connection to the host and port, trying each address the name
# resolves to. Returns $null on success, else a German reason.
function Test-TcpConnection([string] $HostName, [int] $Port) {
    try {
        $addresses = @([System.Net.Dns]::GetHostAddresses($HostName))
    } catch {
        return ('der Rechnername „{0}“ wurde nicht gefunden' -f $HostName)
    }
    if ($addresses.Count -eq 0) {
        return ('der Rechnername „{0}“ wurde nicht gefunden' -f $HostName)
    }
    $reason = 'keine Antwort'
    foreach ($address in $addresses) {
        $client = $null
        try {
            $client = New-Object System.Net.Sockets.TcpClient ($address.AddressFamily)
            $pending = $client.BeginConnect($address, $Port, $null, $null)
            if (-not $pending.AsyncWaitHandle.WaitOne($ConnectTimeoutMs)) {
                $reason = 'Zeitüberschreitung'
                continue
            }
            $client.EndConnect($pending)
            return $null
        } catch {
            $inner = $_.Exception
            while ($null -ne $inner.InnerException) { $inner = $inner.InnerException }
            if ($inner -is [System.Net.Sockets.SocketException] -and
                $inner.SocketErrorCode -eq [System.Net.Sockets.SocketError]::ConnectionRefused) {
                $reason = 'Verbindung abgelehnt'
            } else {
                $reason = $inner.Message.Trim().TrimEnd('.')
            }
        } finally {
            if ($null -ne $client) { $client.Close() }
        }
    }
    return $reason
}

function Invoke-Setup {
    $config = Read-SetupConfig $ConfigPath
    Test-SetupConfig $config
    Write-Verbose 'Setup-Konfiguration gelesen: alle zehn Angaben sind vorhanden.'

    $server = $config.server.Trim()
    $instance = $config.instance.Trim()
    $portText = $config.port.Trim()
    $helpUrl = $config.profitBase.TrimEnd('/') + '/sql-hilfe'

    if ($server.Contains('\') -or $server.Contains(',')) {
        Stop-Setup 3 (('Im Feld „SQL Server“ steht „{0}“. Trage dort nur den Rechnernamen ein, ' +
                       'Instanz und Port in ihre eigenen Felder. Hilfe: {1}') -f $server, $helpUrl)
    }
    if ($server -eq '.' -or $server -eq '(local)') { $server = 'localhost' }

    if ($portText -ne '') {
        $port = 0
        if (-not ($portText -match '^\d{1,5}$') -or -not [int]::TryParse($portText, [ref] $port) -or
            $port -lt 1 -or $port -gt 65535) {
            Stop-Setup 3 ('Der SQL-Port „{0}“ ist ungültig: erlaubt ist eine Zahl von 1 bis 65535.' -f $portText)
        }
        $portSource = 'eingetragener Port'
    } else {
        $port = $DefaultSqlPort
        $portSource = 'Standardport'
        if ($instance -ne '' -and $instance -ne 'MSSQLSERVER') {
            Write-Verbose "Frage den SQL-Server-Browser auf $server nach dem Port der Instanz $instance …"
            $browserPort = Get-SqlBrowserPort $server $instance
            if ($null -ne $browserPort) {
                $port = $browserPort
                $portSource = "Port der Instanz $instance"
            } else {
                Write-Verbose 'Der SQL-Server-Browser antwortet nicht; verwende Port 1433.'
            }
        }
    }

    Write-Verbose "Prüfe die Verbindung zu $server, Port $port ($portSource) …"
    $failure = Test-TcpConnection $server $port
    if ($null -ne $failure) {
        $target = $server
        if ($instance -ne '') { $target = "$server\$instance" }
        Stop-Setup 4 (('SQL Server „{0}“ ist auf Port {1} ({2}) nicht erreichbar: {3}. ' +
                       'Prüfe Server, Instanz und Port. Hilfe: {4}') -f $target, $port, $portSource, $failure, $helpUrl)
    }

    # Writable folders: none below the installation folder unless granted
    # here. A connector service that runs as, for example, LOCAL SERVICE and
    # keeps its logs in a "data" folder would need:
    #   $data = Join-Path $PSScriptRoot 'data'
    #   New-Item -ItemType Directory -Path $data -Force | Out-Null
    #   & icacls.exe $data /grant '*S-1-5-19:(OI)(CI)M' | Out-Null
    # Grant to that one account only, never to Users or Everyone: whoever may
    # write there can change what the service runs.

    # The connector's own setup (service registration, first sync to
    # $config.syncUrl with $config.connectorKey) follows here.

    Write-Line "SQL Server $server ist auf Port $port erreichbar. Datenbank: $($config.database), SQL-Benutzer: $($config.user)."
    Write-Line 'Die Einrichtung des Korvanta-Connectors ist abgeschlossen.'
    exit 0
}

try {
    Invoke-Setup
} catch {
    Stop-Setup 1 ('Unerwarteter Fehler im Setup-Skript: ' + $_.Exception.Message)
}
