<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>loc</name>
    <message>
        <source>loc.install</source>
        <translation>Installer</translation>
    </message>
    <message>
        <source>loc.lang</source>
        <translation>fr</translation>
    </message>
    <message>
        <source>loc.foundvalidforge</source>
        <translation>Archive Forge valide trouvée&#xa0;: </translation>
    </message>
    <message>
        <source>loc.olderversionconfirm</source>
        <translation>Installer la version &lt;0&gt; à la place de &lt;1&gt; ?</translation>
    </message>
    <message>
        <source>loc.languages</source>
        <translation>Ne pas changer&#13;Anglais&#13;Français</translation>
    </message>
    <message>
        <source>loc.hearthvaleinfoloaded</source>
        <translation>Informations chargées depuis le serveur du projet</translation>
    </message>
    <message>
        <source>loc.credits</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>other</name>
    <message>
        <source>loc.selectfile</source>
        <translation>Choisir</translation>
    </message>
</context>
</TS>
