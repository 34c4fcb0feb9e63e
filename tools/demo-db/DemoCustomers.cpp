#include "DemoCustomers.h"

#include <memory>

std::function<bool(CustomerRecord&)> DemoCustomers::Source()
{
    auto customers = std::make_shared<const QList<CustomerRecord>>(All());
    return [customers, next = qsizetype(0)](CustomerRecord& record) mutable {
        if (next == customers->size())
            return false;
        record = (*customers)[next++];
        return true;
    };
}

QList<CustomerRecord> DemoCustomers::All()
{
    // All companies, streets and numbers are made up.
    return {
        {1001, QStringLiteral("Pampa Leather Goods"), QStringLiteral("Av. Corrientes 1830"), QStringLiteral("Buenos Aires"), QStringLiteral("C1043"), QStringLiteral("Argentina"), QStringLiteral("+54 11 4000 1001")},
        {1002, QStringLiteral("Río Plata Instruments"), QStringLiteral("Calle Florida 245"), QStringLiteral("Buenos Aires"), QStringLiteral("C1005"), QStringLiteral("Argentina"), QStringLiteral("+54 11 4000 1002")},
        {1003, QStringLiteral("Sierra Chica Outfitters"), QStringLiteral("Bv. San Juan 410"), QStringLiteral("Córdoba"), QStringLiteral("X5000"), QStringLiteral("Argentina"), QStringLiteral("+54 351 400 1003")},
        {1004, QStringLiteral("Andes Valley Vintners"), QStringLiteral("Av. San Martín 77"), QStringLiteral("Mendoza"), QStringLiteral("M5500"), QStringLiteral("Argentina"), QStringLiteral("+54 261 400 1004")},
        {1005, QStringLiteral("Paraná Riverboats"), QStringLiteral("Bv. Oroño 1502"), QStringLiteral("Rosario"), QStringLiteral("S2000"), QStringLiteral("Argentina"), QStringLiteral("+54 341 400 1005")},
        {1006, QStringLiteral("Harbour Light Diving"), QStringLiteral("12 Pier Street"), QStringLiteral("Sydney"), QStringLiteral("2000"), QStringLiteral("Australia"), QStringLiteral("+61 2 9000 1006")},
        {1007, QStringLiteral("Coral Reef Expeditions"), QStringLiteral("88 Bay Road"), QStringLiteral("Sydney"), QStringLiteral("2060"), QStringLiteral("Australia"), QStringLiteral("+61 2 9000 1007")},
        {1008, QStringLiteral("Yarra Scuba Supply"), QStringLiteral("5 Flinders Lane"), QStringLiteral("Melbourne"), QStringLiteral("3000"), QStringLiteral("Australia"), QStringLiteral("+61 3 9000 1008")},
        {1009, QStringLiteral("Swan River Kayaks"), QStringLiteral("301 Riverside Drive"), QStringLiteral("Perth"), QStringLiteral("6000"), QStringLiteral("Australia"), QStringLiteral("+61 8 9000 1009")},
        {1010, QStringLiteral("Paulista Aquática"), QStringLiteral("Av. Paulista 900"), QStringLiteral("São Paulo"), QStringLiteral("01310-100"), QStringLiteral("Brazil"), QStringLiteral("+55 11 3000 1010")},
        {1011, QStringLiteral("Ipiranga Tools"), QStringLiteral("Rua Bom Pastor 12"), QStringLiteral("São Paulo"), QStringLiteral("04203-000"), QStringLiteral("Brazil"), QStringLiteral("+55 11 3000 1011")},
        {1012, QStringLiteral("Guanabara Sails"), QStringLiteral("Rua do Ouvidor 60"), QStringLiteral("Rio de Janeiro"), QStringLiteral("20040-030"), QStringLiteral("Brazil"), QStringLiteral("+55 21 3000 1012")},
        {1013, QStringLiteral("Amazônia Canoe Works"), QStringLiteral("Tv. Frutuoso 19"), QStringLiteral("Belém"), QStringLiteral("66000-000"), QStringLiteral("Brazil"), QStringLiteral("+55 91 3000 1013")},
        {1014, QStringLiteral("Mont-Royal Snowshoes"), QStringLiteral("410 rue Sherbrooke"), QStringLiteral("Montréal"), QStringLiteral("H3A 0B1"), QStringLiteral("Canada"), QStringLiteral("+1 514 555 1014")},
        {1015, QStringLiteral("Érable Outdoor Gear"), QStringLiteral("72 rue Saint-Denis"), QStringLiteral("Montréal"), QStringLiteral("H2X 3K8"), QStringLiteral("Canada"), QStringLiteral("+1 514 555 1015")},
        {1016, QStringLiteral("Lakeshore Paddle Co."), QStringLiteral("15 Queens Quay"), QStringLiteral("Toronto"), QStringLiteral("M5J 2H1"), QStringLiteral("Canada"), QStringLiteral("+1 416 555 1016")},
        {1017, QStringLiteral("Citadelle Cartography"), QStringLiteral("3 rue du Trésor"), QStringLiteral("Québec"), QStringLiteral("G1R 4P3"), QStringLiteral("Canada"), QStringLiteral("+1 418 555 1017")},
        {1018, QStringLiteral("Cascadia Dive Shop"), QStringLiteral("1200 Granville St"), QStringLiteral("Vancouver"), QStringLiteral("V6Z 1M6"), QStringLiteral("Canada"), QStringLiteral("+1 604 555 1018")},
        {1019, QStringLiteral("Seine Optique"), QStringLiteral("14 quai de la Tournelle"), QStringLiteral("Paris"), QStringLiteral("75005"), QStringLiteral("France"), QStringLiteral("+33 1 40 00 10 19")},
        {1020, QStringLiteral("Atelier Bleu Marine"), QStringLiteral("8 rue Oberkampf"), QStringLiteral("Paris"), QStringLiteral("75011"), QStringLiteral("France"), QStringLiteral("+33 1 40 00 10 20")},
        {1021, QStringLiteral("Café des Plongeurs"), QStringLiteral("21 rue de Rivoli"), QStringLiteral("Paris"), QStringLiteral("75004"), QStringLiteral("France"), QStringLiteral("+33 1 40 00 10 21")},
        {1022, QStringLiteral("Soieries du Rhône"), QStringLiteral("5 place Bellecour"), QStringLiteral("Lyon"), QStringLiteral("69002"), QStringLiteral("France"), QStringLiteral("+33 4 70 00 10 22")},
        {1023, QStringLiteral("Loire Bicyclettes"), QStringLiteral("2 rue Jeanne d'Arc"), QStringLiteral("Orléans"), QStringLiteral("45000"), QStringLiteral("France"), QStringLiteral("+33 2 38 00 10 23")},
        {1024, QStringLiteral("Horlogerie Comtoise"), QStringLiteral("9 Grande Rue"), QStringLiteral("Besançon"), QStringLiteral("25000"), QStringLiteral("France"), QStringLiteral("+33 3 81 00 10 24")},
        {1025, QStringLiteral("Domblick Druckerei"), QStringLiteral("Hohe Straße 40"), QStringLiteral("Köln"), QStringLiteral("50667"), QStringLiteral("Germany"), QStringLiteral("+49 221 400 1025")},
        {1026, QStringLiteral("Rheinufer Tauchsport"), QStringLiteral("Rheingasse 3"), QStringLiteral("Köln"), QStringLiteral("50676"), QStringLiteral("Germany"), QStringLiteral("+49 221 400 1026")},
        {1027, QStringLiteral("Isar Kletterbedarf"), QStringLiteral("Lindwurmstraße 88"), QStringLiteral("München"), QStringLiteral("80337"), QStringLiteral("Germany"), QStringLiteral("+49 89 400 1027")},
        {1028, QStringLiteral("Alster Segelmacher"), QStringLiteral("Jungfernstieg 7"), QStringLiteral("Hamburg"), QStringLiteral("20354"), QStringLiteral("Germany"), QStringLiteral("+49 40 400 1028")},
        {1029, QStringLiteral("Königsallee Feinkost"), QStringLiteral("Königsallee 60"), QStringLiteral("Düsseldorf"), QStringLiteral("40212"), QStringLiteral("Germany"), QStringLiteral("+49 211 400 1029")},
        {1030, QStringLiteral("Navigli Nautica"), QStringLiteral("Alzaia Naviglio 18"), QStringLiteral("Milano"), QStringLiteral("20143"), QStringLiteral("Italy"), QStringLiteral("+39 02 4000 1030")},
        {1031, QStringLiteral("Brera Tessuti"), QStringLiteral("Via Solferino 3"), QStringLiteral("Milano"), QStringLiteral("20121"), QStringLiteral("Italy"), QStringLiteral("+39 02 4000 1031")},
        {1032, QStringLiteral("Mole Antica Orologi"), QStringLiteral("Via Po 21"), QStringLiteral("Torino"), QStringLiteral("10124"), QStringLiteral("Italy"), QStringLiteral("+39 011 400 1032")},
        {1033, QStringLiteral("Golfo Azzurro Sub"), QStringLiteral("Via Caracciolo 9"), QStringLiteral("Napoli"), QStringLiteral("80122"), QStringLiteral("Italy"), QStringLiteral("+39 081 400 1033")},
        {1034, QStringLiteral("Sumida Paper Lanterns"), QStringLiteral("2-4 Asakusa"), QStringLiteral("Tokyo"), QStringLiteral("111-0032"), QStringLiteral("Japan"), QStringLiteral("+81 3 4000 1034")},
        {1035, QStringLiteral("Ginza Precision Optics"), QStringLiteral("5-1 Ginza"), QStringLiteral("Tokyo"), QStringLiteral("104-0061"), QStringLiteral("Japan"), QStringLiteral("+81 3 4000 1035")},
        {1036, QStringLiteral("Dotonbori Knife Works"), QStringLiteral("1-7 Namba"), QStringLiteral("Osaka"), QStringLiteral("542-0076"), QStringLiteral("Japan"), QStringLiteral("+81 6 4000 1036")},
        {1037, QStringLiteral("Fjordlys Sjømat"), QStringLiteral("Karl Johans gate 11"), QStringLiteral("Oslo"), QStringLiteral("0154"), QStringLiteral("Norway"), QStringLiteral("+47 22 00 10 37")},
        {1038, QStringLiteral("Nordlys Ekspedisjon"), QStringLiteral("Storgata 44"), QStringLiteral("Tromsø"), QStringLiteral("9008"), QStringLiteral("Norway"), QStringLiteral("+47 77 00 10 38")},
        {1039, QStringLiteral("Bryggen Tauverk"), QStringLiteral("Bryggen 5"), QStringLiteral("Bergen"), QStringLiteral("5003"), QStringLiteral("Norway"), QStringLiteral("+47 55 00 10 39")},
        {1040, QStringLiteral("Wawel Ceramika"), QStringLiteral("ul. Grodzka 30"), QStringLiteral("Kraków"), QStringLiteral("31-006"), QStringLiteral("Poland"), QStringLiteral("+48 12 400 10 40")},
        {1041, QStringLiteral("Kazimierz Bookbinders"), QStringLiteral("ul. Szeroka 6"), QStringLiteral("Kraków"), QStringLiteral("31-053"), QStringLiteral("Poland"), QStringLiteral("+48 12 400 10 41")},
        {1042, QStringLiteral("Bursztyn Morski"), QStringLiteral("ul. Długa 12"), QStringLiteral("Gdańsk"), QStringLiteral("80-827"), QStringLiteral("Poland"), QStringLiteral("+48 58 400 10 42")},
        {1043, QStringLiteral("Piotrkowska Textiles"), QStringLiteral("ul. Piotrkowska 99"), QStringLiteral("Łódź"), QStringLiteral("90-425"), QStringLiteral("Poland"), QStringLiteral("+48 42 400 10 43")},
        {1044, QStringLiteral("Retiro Bicicletas"), QStringLiteral("Calle de Alcalá 120"), QStringLiteral("Madrid"), QStringLiteral("28009"), QStringLiteral("Spain"), QStringLiteral("+34 91 400 10 44")},
        {1045, QStringLiteral("Gran Vía Papelería"), QStringLiteral("Gran Vía 31"), QStringLiteral("Madrid"), QStringLiteral("28013"), QStringLiteral("Spain"), QStringLiteral("+34 91 400 10 45")},
        {1046, QStringLiteral("Mezquita Guadamecí"), QStringLiteral("Calle Cardenal Herrero 4"), QStringLiteral("Córdoba"), QStringLiteral("14003"), QStringLiteral("Spain"), QStringLiteral("+34 957 40 10 46")},
        {1047, QStringLiteral("Patio Azahar Cerámica"), QStringLiteral("Calle Judíos 8"), QStringLiteral("Córdoba"), QStringLiteral("14004"), QStringLiteral("Spain"), QStringLiteral("+34 957 40 10 47")},
        {1048, QStringLiteral("Costa del Buceo"), QStringLiteral("Paseo del Parque 2"), QStringLiteral("Málaga"), QStringLiteral("29015"), QStringLiteral("Spain"), QStringLiteral("+34 952 40 10 48")},
        {1049, QStringLiteral("Torre de Hércules Redes"), QStringLiteral("Rúa Real 15"), QStringLiteral("A Coruña"), QStringLiteral("15003"), QStringLiteral("Spain"), QStringLiteral("+34 981 40 10 49")},
        {1050, QStringLiteral("Limmat Uhrenmanufaktur"), QStringLiteral("Bahnhofstrasse 50"), QStringLiteral("Zürich"), QStringLiteral("8001"), QStringLiteral("Switzerland"), QStringLiteral("+41 44 400 10 50")},
        {1051, QStringLiteral("Zürichsee Tauchschule"), QStringLiteral("Seefeldstrasse 9"), QStringLiteral("Zürich"), QStringLiteral("8008"), QStringLiteral("Switzerland"), QStringLiteral("+41 44 400 10 51")},
        {1052, QStringLiteral("Léman Voilerie"), QStringLiteral("Quai du Mont-Blanc 4"), QStringLiteral("Genève"), QStringLiteral("1201"), QStringLiteral("Switzerland"), QStringLiteral("+41 22 400 10 52")},
        {1053, QStringLiteral("Aare Schokoladen"), QStringLiteral("Kramgasse 22"), QStringLiteral("Bern"), QStringLiteral("3011"), QStringLiteral("Switzerland"), QStringLiteral("+41 31 400 10 53")},
        {1054, QStringLiteral("Bärengraben Bergsport"), QStringLiteral("Grosser Muristalden 6"), QStringLiteral("Bern"), QStringLiteral("3006"), QStringLiteral("Switzerland"), QStringLiteral("+41 31 400 10 54")},
        {1055, QStringLiteral("Ferrocarril Souvenirs"), QStringLiteral("Av. Colón 620"), QStringLiteral("Córdoba"), QStringLiteral("X5000"), QStringLiteral("Argentina"), QStringLiteral("+54 351 400 1055")},
        {1056, QStringLiteral("Bondi Surf Registry"), QStringLiteral("40 Campbell Parade"), QStringLiteral("Sydney"), QStringLiteral("2026"), QStringLiteral("Australia"), QStringLiteral("+61 2 9000 1056")},
        {1057, QStringLiteral("Marais Reliure"), QStringLiteral("17 rue des Rosiers"), QStringLiteral("Paris"), QStringLiteral("75004"), QStringLiteral("France"), QStringLiteral("+33 1 40 00 10 57")},
        {1058, QStringLiteral("Hafenkante Seilerei"), QStringLiteral("Am Sandtorkai 1"), QStringLiteral("Hamburg"), QStringLiteral("20457"), QStringLiteral("Germany"), QStringLiteral("+49 40 400 1058")},
        {1059, QStringLiteral("Vesuvio Lava Stone"), QStringLiteral("Via Toledo 150"), QStringLiteral("Napoli"), QStringLiteral("80134"), QStringLiteral("Italy"), QStringLiteral("+39 081 400 1059")},
        {1060, QStringLiteral("Osaka Bay Marine"), QStringLiteral("3-2 Chikko"), QStringLiteral("Osaka"), QStringLiteral("552-0021"), QStringLiteral("Japan"), QStringLiteral("+81 6 4000 1060")},
    };
}
