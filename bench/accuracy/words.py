"""Fields of several words: company names, street addresses and person names from
Faker in several locales, and the readings of them a form gives: tesseract's, and
variants by kind (words moved, dropped or added, a legal form or an abbreviation
written otherwise, punctuation, words run together or split), each also with the
errors of a reader on top.

A value knows its parts (the street and the house number, the first name and the
surname, the name and the legal form), so that a variant moves what a writer moves.
Each variant returns the changed text, or None when it cannot change the value, as
garble.py's kinds do.

The sets are built once per seed into build/accuracy/seed-N/words-vN.json beside the
other sets; the images and tesseract's readings are kept under the names sets.py
gives them, so an interrupted build picks up where it stopped.
"""
import json
import os
import random
import re
import sys
import time
import unicodedata
from typing import NamedTuple

from ..reporting import versions
from . import garble, ocr, values
from .sets import CACHE, DEFAULT_SEED, OCR, SPLITS, DataSet, folder, take

# Raised whenever what a seed builds here changes; the other sets keep their own.
WORDS_VERSION = 1

COMPANY, ADDRESS, PERSON = "company names", "addresses", "person names"
CROWDED = ", crowded"  # the suffix of a list whose values share most of their words
PER_LOCALE = {COMPANY: 280, ADDRESS: 300, PERSON: 280}
FULL_ADDRESSES = 0.5  # the share of addresses written with postcode and city
BARE_COMPANIES_GIVEN_A_FORM = 0.5  # of the names Faker gives without a legal form
OCR_VALUES = 800  # values of each list rendered, each in every font that can draw it
QUERIES_PER_KIND = 1_200

# Faker's Turkish provider writes American addresses with Turkish names, which no
# Turkish form holds; addresses come from the other locales.
ADDRESS_LOCALES = [locale for locale in values.LOCALES if locale != "tr_TR"]

# Legal forms as a locale writes them: each group the spellings of one form, the
# usual one first.
LEGAL_FORMS = {
    "en_US": [["Inc.", "Inc", "Incorporated"], ["LLC", "L.L.C.", "Limited Liability Company"],
              ["Ltd.", "Ltd", "Limited"], ["Corp.", "Corp", "Corporation"], ["PLC", "P.L.C.", "plc"]],
    "de_DE": [*([f"{base} & Co. {tail}", f"{base} & Co {tail}", f"{base} und Co. {tail}"]
                for base in ("GmbH", "AG", "Stiftung") for tail in ("KG", "KGaA", "OHG")),
              ["OHG mbH"], ["GmbH", "G.m.b.H.", "Gesellschaft mbH", "Gesellschaft mit beschränkter Haftung"],
              ["AG", "Aktiengesellschaft"], ["KGaA", "Kommanditgesellschaft auf Aktien"],
              ["KG", "Kommanditgesellschaft"], ["OHG", "oHG", "offene Handelsgesellschaft"],
              ["GbR", "Gesellschaft bürgerlichen Rechts"], ["e.V.", "eV", "eingetragener Verein"],
              ["e.G.", "eG", "eingetragene Genossenschaft"], ["e.K.", "eK", "eingetragener Kaufmann"]],
    "fr_FR": [["S.A.R.L.", "SARL", "Sàrl"], ["S.A.S.", "SAS"], ["S.A.", "SA", "Société anonyme"],
              ["EURL", "E.U.R.L."]],
    "es_ES": [["S.L.N.E", "S.L.N.E.", "SLNE"], ["S.L.U.", "SLU"], ["S.L.L.", "SLL"],
              ["S.L.", "SL", "Sociedad Limitada"], ["S.A.T.", "SAT"], ["S.A.U", "S.A.U.", "SAU"],
              ["S.A.D", "S.A.D.", "SAD"], ["S.A.", "SA", "Sociedad Anónima"],
              ["S.Coop.", "S. Coop.", "Sociedad Cooperativa"], ["S.Com.", "S. Com.", "S.C."],
              ["S.C.P", "S.C.P.", "SCP"]],
    "pl_PL": [["Sp. z o.o. Sp.k.", "sp. z o.o. sp.k.", "Sp. z o.o. spółka komandytowa"], ["Sp. z o.o.", "sp. z o.o.", "Sp. z o. o.", "spółka z o.o.", "spółka z ograniczoną odpowiedzialnością"],
              ["Sp.k.", "sp.k.", "Sp. k.", "spółka komandytowa"], ["Sp.j.", "sp.j.", "Sp. j.", "spółka jawna"],
              ["s.c.", "S.C.", "spółka cywilna"], ["S.A.", "SA", "spółka akcyjna"]],
    "it_IT": [["S.p.A.", "SpA", "SPA", "S.P.A."], ["s.r.l.", "S.r.l.", "Srl", "SRL", "S.R.L."],
              ["S.n.c.", "snc", "s.n.c."], ["S.a.s.", "sas", "s.a.s."]],
    "cs_CZ": [["s.r.o.", "spol. s r.o.", "s. r. o.", "společnost s ručením omezeným"],
              ["a.s.", "a. s.", "akciová společnost"], ["v.o.s.", "v. o. s.", "veřejná obchodní společnost"],
              ["k.s.", "k. s.", "komanditní společnost"], ["o.s.", "o. s.", "občanské sdružení"]],
    "sv_SE": [["AB", "Aktiebolag"], ["HB", "Handelsbolag"], ["KB", "Kommanditbolag"]],
    "pt_PT": [["Unipessoal Lda.", "Unipessoal, Lda."], ["Lda.", "Lda", "Limitada"],
              ["S.A.", "SA", "S/A", "Sociedade Anónima"]],
    "tr_TR": [["Ltd. Şti.", "Ltd.Şti.", "Limited Şirketi"], ["A.Ş.", "AŞ", "A.S.", "Anonim Şirketi"],
              ["Ltd.", "Ltd", "Limited"], ["San.", "Sanayi"], ["Tic.", "Ticaret"], ["Şti.", "Şirketi"]],
    "nl_NL": [["B.V.", "BV", "Besloten Vennootschap"], ["N.V.", "NV", "Naamloze Vennootschap"],
              ["V.O.F.", "VOF", "vof"]],
}
# The words that end a firm's name before its legal form ("Banks and Sons", "Rossi e
# figli"), spelled otherwise as the forms are; words moved stay before them.
FIRM_ENDINGS = {
    "en_US": [["and Sons", "& Sons"], ["Group", "Grp."]], "fr_FR": [["et Fils", "& Fils"]],
    "es_ES": [["y asociados", "y Asociados", "& Asociados"], ["Hnos", "Hnos.", "Hermanos"]],
    "pl_PL": [["i syn", "i Syn", "& syn"]], "it_IT": [["e figli", "& figli", "e Figli"], ["Group", "Gruppo"]],
    "pt_PT": [["e Filhos", "& Filhos"]], "nl_NL": [["Groep", "Group"], ["& Zn.", "en Zonen"]],
}
# The forms given to a name Faker left without one, as often as each is met.
USUAL_FORMS = {
    "en_US": ["Inc.", "Inc.", "LLC", "LLC", "Ltd.", "Corp."],
    "de_DE": ["GmbH", "GmbH", "GmbH", "AG", "KG", "GmbH & Co. KG", "e.K."],
    "fr_FR": ["S.A.R.L.", "SARL", "S.A.S.", "SAS", "S.A.", "EURL"],
    "es_ES": ["S.L.", "S.L.", "S.A.", "S.L.U."],
    "pl_PL": ["Sp. z o.o.", "Sp. z o.o.", "S.A.", "Sp.j.", "s.c."],
    "it_IT": ["S.r.l.", "s.r.l.", "S.p.A.", "S.n.c."],
    "cs_CZ": ["s.r.o.", "s.r.o.", "a.s.", "spol. s r.o."],
    "sv_SE": ["AB", "AB", "HB", "KB"],
    "pt_PT": ["Lda.", "Lda.", "S.A.", "Unipessoal Lda."],
    "tr_TR": ["A.Ş.", "Ltd. Şti.", "San. ve Tic. A.Ş.", "San. ve Tic. Ltd. Şti."],
    "nl_NL": ["B.V.", "B.V.", "BV", "N.V.", "V.O.F."],
}
# "and" as a locale writes it between two names of a firm, and the ampersand.
CONNECTORS = {
    "en_US": "and", "de_DE": "und", "fr_FR": "et", "es_ES": "y", "pl_PL": "i", "it_IT": "e",
    "cs_CZ": "a", "sv_SE": "och", "pt_PT": "e", "tr_TR": "ve", "nl_NL": "en",
}
# The words of an address a locale abbreviates, as whole words.
ADDRESS_WORDS = {
    "en_US": [["Street", "St", "St."], ["Avenue", "Ave", "Ave."], ["Road", "Rd", "Rd."],
              ["Boulevard", "Blvd", "Blvd."], ["Drive", "Dr", "Dr."], ["Lane", "Ln", "Ln."],
              ["Court", "Ct", "Ct."], ["Place", "Pl", "Pl."], ["Square", "Sq", "Sq."], ["Parkway", "Pkwy"],
              ["Highway", "Hwy"], ["Mountain", "Mtn"], ["Point", "Pt"], ["Terrace", "Ter"], ["Trail", "Trl"],
              ["Heights", "Hts"], ["Junction", "Jct"], ["Crossing", "Xing"], ["Center", "Ctr"],
              ["Estates", "Ests"], ["Springs", "Spgs"], ["Station", "Sta"], ["Village", "Vlg"],
              ["Circle", "Cir"], ["Extension", "Ext"], ["Ridge", "Rdg"], ["Valley", "Vly"],
              ["Grove", "Grv"], ["Harbor", "Hbr"], ["Meadows", "Mdws"], ["Mills", "Mls"],
              ["Apt.", "Apt", "Apartment", "#"], ["Suite", "Ste.", "Ste"], ["Fort", "Ft"], ["Lake", "Lk"]],
    "de_DE": [["Straße", "Str.", "Strasse"], ["Sankt", "St."], ["an der", "a.d.", "a. d."], ["am Main", "a.M.", "a. M."]],
    "fr_FR": [["rue", "r."], ["avenue", "av.", "ave"], ["boulevard", "bd", "boul."], ["chemin", "ch."],
              ["place", "pl."], ["impasse", "imp."], ["allée", "all."], ["route", "rte"], ["quai", "q."],
              ["Saint", "St"], ["Sainte", "Ste"]],
    "es_ES": [["Calle", "C/", "C."], ["Avenida", "Avda.", "Av."], ["Plaza", "Pza.", "Pl."],
              ["Paseo", "P.º", "Pso."], ["Camino", "Cno."], ["Carretera", "Ctra."], ["Ronda", "Rda."],
              ["Travesía", "Trav."], ["Glorieta", "Gta."], ["Rambla", "Rbla."], ["Pasaje", "Pje."],
              ["Callejón", "Cjón."], ["Puerta", "Pta."], ["Apt.", "Apto."]],
    "pl_PL": [["ul.", "ulica"], ["al.", "aleja"], ["pl.", "plac"], ["os.", "osiedle"]],
    "it_IT": [["Via", "V."], ["Viale", "V.le"], ["Piazza", "P.zza", "P.za"], ["Corso", "C.so"],
              ["Largo", "L.go"], ["Vicolo", "Vic.", "V.lo"], ["Strada", "Str."], ["Contrada", "C.da"],
              ["Piazzale", "P.le"], ["Borgo", "B.go"], ["Appartamento", "App.", "Apt."]],
    "cs_CZ": [["náměstí", "nám."], ["Náměstí", "Nám."], ["třída", "tř."], ["nad", "n."], ["pod", "p."]],
    "sv_SE": [],
    "pt_PT": [["Rua", "R."], ["Avenida", "Av.", "Av"], ["Praça", "Pç.", "Pr."], ["Largo", "Lg.", "Lgo."],
              ["Travessa", "Tv.", "Trav."], ["Alameda", "Al."], ["Estrada", "Estr."], ["Rotunda", "Rot."],
              ["Calçada", "Cc."], ["Beco", "Bc."], ["Doutor", "Dr."], ["S/N", "s/n", "sem número"]],
    "nl_NL": [["Burgemeester", "Burg."], ["Sint", "St."]],
}
# The ends of compound street names a locale abbreviates: Hauptstraße, Hauptstr.
STREET_ENDINGS = {
    "de_DE": [["straße", "str.", "strasse"]],
    "sv_SE": [["gatan", "g."], ["vägen", "v."]],
    "nl_NL": [["straat", "str."], ["gracht", "gr."]],
}
# Where a compound street name is split when written in two words.
COMPOUND_ENDINGS = {
    "de_DE": ["straße", "strasse", "str.", "platz", "weg", "gasse", "ring", "allee"],
    "sv_SE": ["gatan", "vägen", "stigen", "gränd", "torget", "backen"],
    "nl_NL": ["straat", "weg", "laan", "plein", "gracht", "singel", "dreef", "steeg", "hof", "kade", "baan",
              "boulevard", "pad", "ring"],
}
# Dutch surname particles and how a form shortens them.
PARTICLES = [["van der", "v.d."], ["van de", "v.d."], ["van den", "v.d."]]

# The labels a form puts before a value, by locale and field; an address may instead
# have its country after it (COUNTRIES).
LABELS = {
    "en_US": {COMPANY: ["Customer:", "Company:", "Bill to:", "Invoice"], PERSON: ["Mr.", "Mrs.", "Ms.", "Dr.", "Name:"],
              ADDRESS: ["Address:", "Ship to:"]},
    "de_DE": {COMPANY: ["Firma", "Kunde:", "Rechnung", "Rechnung an", "Betreff:"],
              PERSON: ["Herr", "Frau", "Dr.", "z. Hd.", "Name:"], ADDRESS: ["Anschrift:", "Adresse:", "Lieferadresse:"]},
    "fr_FR": {COMPANY: ["Société", "Client :", "Facture", "Réf. :"], PERSON: ["M.", "Mme", "Monsieur", "Madame", "Nom :"],
              ADDRESS: ["Adresse :", "Adresse de livraison :"]},
    "es_ES": {COMPANY: ["Empresa", "Cliente:", "Factura", "Ref.:"], PERSON: ["Sr.", "Sra.", "D.", "Dña.", "Nombre:"],
              ADDRESS: ["Dirección:", "Domicilio:"]},
    "pl_PL": {COMPANY: ["Firma", "Klient:", "Faktura", "Dot.:"], PERSON: ["Pan", "Pani", "Nazwisko:"],
              ADDRESS: ["Adres:", "Adres dostawy:"]},
    "it_IT": {COMPANY: ["Ditta", "Cliente:", "Fattura", "Spett.le"], PERSON: ["Sig.", "Sig.ra", "Dott.", "Nome:"],
              ADDRESS: ["Indirizzo:", "presso"]},
    "cs_CZ": {COMPANY: ["Firma", "Zákazník:", "Faktura", "Odběratel:"], PERSON: ["Pan", "Paní", "Ing.", "Jméno:"],
              ADDRESS: ["Adresa:", "Bydliště:"]},
    "sv_SE": {COMPANY: ["Företag", "Kund:", "Faktura", "Ang.:"], PERSON: ["Herr", "Fru", "Namn:", "Att:"],
              ADDRESS: ["Adress:", "Leveransadress:"]},
    "pt_PT": {COMPANY: ["Empresa", "Cliente:", "Fatura", "A/C"], PERSON: ["Sr.", "Sra.", "Dr.", "Nome:", "A/C"],
              ADDRESS: ["Morada:", "Endereço:"]},
    "tr_TR": {COMPANY: ["Firma", "Müşteri:", "Fatura", "Sayın"], PERSON: ["Bay", "Bayan", "Sayın", "Ad Soyad:"],
              ADDRESS: ["Adres:"]},
    "nl_NL": {COMPANY: ["Firma", "Klant:", "Factuur", "T.a.v.", "Betreft:"], PERSON: ["Dhr.", "Mevr.", "T.a.v.", "Naam:"],
              ADDRESS: ["Adres:", "p/a", "Afleveradres:"]},
}
# English labels a form in any of the languages may carry.
ENGLISH_LABELS = {COMPANY: ["Attn:", "Re:"], PERSON: ["Attn:", "c/o"], ADDRESS: ["c/o"]}
COUNTRIES = {
    "en_US": "USA", "de_DE": "Deutschland", "fr_FR": "France", "es_ES": "España", "pl_PL": "Polska",
    "it_IT": "Italia", "cs_CZ": "Česká republika", "sv_SE": "Sverige", "pt_PT": "Portugal", "tr_TR": "Türkiye",
    "nl_NL": "Nederland",
}


class Field(NamedTuple):
    """A value of a field of several words, with the parts the variants move."""

    text: str  # as the list of candidates holds it
    field: str  # COMPANY, ADDRESS or PERSON
    locale: str
    parts: dict  # company: name, form; person: first, last; address: see address_text


# -- Addresses ---------------------------------------------------------------------------

_NUMBER = r"(?:\d+[A-Za-z]?(?:/\d+[A-Za-z]?)?|S/N)"
_SECONDARY = r"(?:Apt\.|Suite|Piso|Puerta|Piano|Appartamento) \d+"


def street_parts(street_address):
    """The parts of a street address as Faker writes it ("Hauptstr. 5", "29, rue Michel",
    "78128 Wood Street Apt. 704"): {street, number, secondary, number_first, joiner}, or
    None without a house number. Leading zeros of the number go: no house has them."""
    text = street_address.strip()
    secondary = ""
    found = re.fullmatch(rf"(.+?) ({_SECONDARY})", text)
    if found:
        text, secondary = found.groups()
    first = re.fullmatch(rf"({_NUMBER})(,? )(.+)", text)
    last = re.fullmatch(rf"(.+?)(,? )({_NUMBER})", text)
    if first:
        number, joiner, street = first.groups()
    elif last:
        street, joiner, number = last.groups()
    else:
        return None
    number = re.sub(r"(?<!\d)0+(?=\d)", "", number)
    if re.match(r"0(?!\d)", number):
        return None
    return {"street": street, "number": number, "secondary": secondary, "number_first": bool(first),
            "joiner": joiner}


def address_text(parts, number_first=None, postcode_first=None, place_first=False):
    """The address of `parts` in one line. parts: street, number, secondary, joiner (what
    stands between number and street: " " or ", "), number_first, and for a full
    address postcode, city, state (American) and postcode_first. The keyword arguments
    move what a writer moves: the number to the other side of the street, the postcode
    to the other side of the city, the place before the street."""
    number_first = parts["number_first"] if number_first is None else number_first
    if number_first:
        line = f"{parts['number']}{parts['joiner']}{parts['street']}"
    else:
        line = f"{parts['street']}{parts['joiner']}{parts['number']}"
    if parts["secondary"]:
        line += " " + parts["secondary"]
    if not parts.get("city"):
        return line
    city = f"{parts['city']}, {parts['state']}" if parts.get("state") else parts["city"]
    postcode_first = parts["postcode_first"] if postcode_first is None else postcode_first
    place = f"{parts['postcode']} {city}" if postcode_first else f"{city} {parts['postcode']}"
    return f"{place}, {line}" if place_first else f"{line}, {place}"


def _place(fake, locale):
    """postcode, city, state and postcode_first of a place in `locale`."""
    if locale == "en_US":
        return {"postcode": fake.postcode(), "city": fake.city(), "state": fake.state_abbr(), "postcode_first": False}
    return {"postcode": fake.postcode(), "city": fake.city(), "state": "", "postcode_first": True}


# -- Companies and persons ---------------------------------------------------------------

def _spellings(locale):
    """Every spelling of a legal form of `locale`, longest first."""
    return sorted({s for group in LEGAL_FORMS[locale] for s in group} | set(USUAL_FORMS[locale]),
                  key=len, reverse=True)


def company_parts(text, locale):
    """{name, form, comma}: the legal form a company's name ends in ("" if none), and
    whether a comma stands before it ("Acme, Inc.")."""
    for spelling in _spellings(locale):
        if text.endswith(" " + spelling) and len(text) > len(spelling) + 1:
            return {"name": text[:-len(spelling) - 1].rstrip(","), "form": spelling,
                    "comma": text[:-len(spelling) - 1].endswith(",")}
    return {"name": text, "form": "", "comma": False}


def company_text(parts):
    if not parts["form"]:
        return parts["name"]
    return f"{parts['name']}{',' if parts['comma'] else ''} {parts['form']}"


# -- The lists ---------------------------------------------------------------------------

def _fakers(seed, what, locales):
    from faker import Faker

    for locale in locales:
        fake = Faker(locale)
        fake.seed_instance(values.stable_seed(seed, "words", what, locale))
        for provider in fake.providers:  # see values.faker_list
            if isinstance(getattr(provider, "cities", None), list):
                provider.cities = sorted(provider.cities)
        yield locale, fake, random.Random(values.stable_seed(seed, "words", what, locale, "rng"))


def _nfc(text):
    return unicodedata.normalize("NFC", " ".join(text.split()))


def _company(fake, rng, locale):
    parts = company_parts(_nfc(fake.company()), locale)
    if not parts["form"] and rng.random() < BARE_COMPANIES_GIVEN_A_FORM:
        parts["form"] = rng.choice(USUAL_FORMS[locale])
    return parts


def _person(fake, rng, locale):
    return {"first": _nfc(fake.first_name()), "last": _nfc(fake.last_name())}


def _address(fake, rng, locale):
    parts = street_parts(_nfc(fake.street_address()))
    if parts is None:
        return None
    if rng.random() < FULL_ADDRESSES:
        parts.update({key: _nfc(value) if isinstance(value, str) else value
                      for key, value in _place(fake, locale).items()})
    return parts


_MAKERS = {COMPANY: (_company, company_text), PERSON: (_person, lambda p: f"{p['first']} {p['last']}"),
           ADDRESS: (_address, address_text)}


def field_values(field, seed, per_locale=None):
    """Distinct values of `field` over the locales: [Field], in locale order."""
    make, text_of = _MAKERS[field]
    per_locale = per_locale or PER_LOCALE[field]
    found = {}
    for locale, fake, rng in _fakers(seed, field, ADDRESS_LOCALES if field == ADDRESS else values.LOCALES):
        taken = 0
        for _ in range(per_locale * 20):
            parts = make(fake, rng, locale)
            if parts is None:
                continue
            text = text_of(parts)
            if text not in found:
                found[text] = Field(text, field, locale, parts)
                taken += 1
                if taken == per_locale:
                    break
    return list(found.values())


def crowded_values(field, seed, per_locale=None):
    """Distinct values of `field` drawn from few words per locale, so that most share
    a word or two with many others: firms of the same surnames in several legal forms,
    houses of the same streets in the same towns, persons of the same names."""
    per_locale = per_locale or PER_LOCALE[field]
    found = {}
    for locale, fake, rng in _fakers(seed, field + CROWDED, ADDRESS_LOCALES if field == ADDRESS else values.LOCALES):
        if field == PERSON:
            firsts = list(dict.fromkeys(_nfc(fake.first_name()) for _ in range(40)))[:18]
            lasts = list(dict.fromkeys(_nfc(fake.last_name()) for _ in range(40)))[:18]

            def make():
                return {"first": rng.choice(firsts), "last": rng.choice(lasts)}
        elif field == COMPANY:
            names = list(dict.fromkeys(_nfc(fake.last_name()) for _ in range(60)))[:30]
            connector = CONNECTORS[locale]

            def make():
                name = rng.choice(names)
                if rng.random() < 0.3:
                    name = f"{name} {rng.choice(('&', connector))} {rng.choice(names)}"
                return {"name": name, "form": rng.choice(USUAL_FORMS[locale]), "comma": False}
        else:
            streets = [p for p in (street_parts(_nfc(fake.street_address())) for _ in range(60)) if p][:20]
            places = [_place(fake, locale) for _ in range(5)]

            def make():
                parts = dict(rng.choice(streets), number=str(rng.randint(1, 40)), secondary="")
                if rng.random() < FULL_ADDRESSES:
                    parts.update(rng.choice(places))
                return parts
        text_of = _MAKERS[field][1]
        taken = 0
        for _ in range(per_locale * 20):
            parts = make()
            text = text_of(parts)
            if text not in found:
                found[text] = Field(text, field, locale, parts)
                taken += 1
                if taken == per_locale:
                    break
    return list(found.values())


# -- Variants ----------------------------------------------------------------------------

def _words(text):
    """The words of `text` as a comparison of words sees them: letters and digits,
    case folded."""
    return re.findall(r"[^\W_]+", text.casefold())


def word_order(value, rng):
    """The words moved as forms move them: "Smith, John" or "SMITH John" for a person;
    the names around an "&" swapped, a word of the name moved or the legal form put
    first for a company; the number, the postcode or the place moved for an address."""
    p = value.parts
    if value.field == PERSON:
        first, last = p["first"], p["last"]
        shapes = [f"{last}, {first}", f"{last.upper()} {first}", f"{last.upper()}, {first}", f"{last} {first}"]
        return rng.choice([s for s in shapes if s != value.text])
    if value.field == ADDRESS:
        moves = [address_text(p, number_first=not p["number_first"])]
        if p.get("city"):
            moves += [address_text(p, postcode_first=not p["postcode_first"]), address_text(p, place_first=True)]
        return rng.choice(moves)
    name, ending = p["name"], ""
    for spelling in sorted((s for group in FIRM_ENDINGS.get(value.locale, []) for s in group), key=len, reverse=True):
        if name.endswith(" " + spelling):
            name, ending = name[:-len(spelling) - 1], " " + spelling
            break
    moves = []
    for joiner in (" & ", f" {CONNECTORS[value.locale]} "):
        if joiner in name:
            left, _, right = name.partition(joiner)
            moves.append(right + joiner + left)
    words = name.replace(",", "").split()
    if not moves and len(words) >= 2:
        moves.append(" ".join(words[1:] + words[:1]))
        moves.append(" ".join(words[-1:] + words[:-1]))
    moves = [company_text(dict(p, name=m + ending)) for m in moves]
    if p["form"]:
        moves.append(f"{p['form']} {p['name']}")
    moves = [m for m in dict.fromkeys(moves) if m != value.text]
    return rng.choice(moves) if moves else None


def word_dropped(value, rng):
    """One word left out, never the last one with letters."""
    words = value.text.split(" ")
    sites = [i for i, word in enumerate(words) if _words(word)
             and any(sum(c.isalpha() for c in w) >= 2 for w in words[:i] + words[i + 1:])]
    if len(words) < 2 or not sites:
        return None
    i = rng.choice(sites)
    return " ".join(words[:i] + words[i + 1:])


def extra_word(value, rng):
    """A label of the form before the value in the locale's language ("Kund:",
    "Rechnung", "Herr") or in English ("Attn:", "c/o"), or the country after an
    address."""
    if value.field == ADDRESS and rng.random() < 0.4:
        return f"{value.text}, {COUNTRIES[value.locale]}"
    labels = LABELS[value.locale][value.field] if rng.random() < 0.75 else ENGLISH_LABELS[value.field]
    return f"{rng.choice(labels)} {value.text}"


def _sites(text, groups):
    """[(start, end, other spellings)] of the spellings of `groups` in `text`, as
    whole words: neither a letter, a digit nor a dot on either side, so that "St"
    is not read in "St." nor "S.A." in "S.A.R.L.". The longest spelling at a place
    wins."""
    spellings = sorted(((s, group) for group in groups for s in group), key=lambda sg: -len(sg[0]))
    sites, taken = [], set()
    for spelling, group in spellings:
        for found in re.finditer(rf"(?<![\w.]){re.escape(spelling)}(?![\w.])" if spelling[-1] != "."
                                 else rf"(?<![\w.]){re.escape(spelling)}(?!\w)", text):
            span = set(range(found.start(), found.end()))
            if not span & taken:
                sites.append((found.start(), found.end(), [s for s in group if s != spelling]))
                taken |= span
    return sites


def _ending_sites(text, groups):
    """The same for the ends of compound words: "Hauptstr." is "Hauptstraße"."""
    sites = []
    for group in groups:
        for spelling in group:
            for found in re.finditer(rf"(?<=\w){re.escape(spelling)}(?![\w])", text):
                sites.append((found.start(), found.end(), [s for s in group if s != spelling]))
    return sites


def _initials(first):
    """"J." for John, "A.-M." for Anna-Marie."""
    return "-".join(f"{part[0]}." for part in first.split("-") if part)


def written_otherwise(value, rng):
    """A legal form, a connector or an abbreviation written in another of its usual
    spellings (Inc./Incorporated, GmbH/Gesellschaft mbH, &/und, Str./Straße, St/Street,
    Ave/Avenue, S.A.R.L./SARL), or a person's first name as its initial."""
    text, p = value.text, value.parts
    if value.field == PERSON:
        changes = [f"{_initials(p['first'])} {p['last']}"]
        changes += [text[:s] + other + text[e:] for s, e, others in _sites(text, PARTICLES) for other in others]
        return rng.choice(changes)
    if value.field == COMPANY:
        connector = CONNECTORS[value.locale]
        sites = _sites(text, LEGAL_FORMS[value.locale] + FIRM_ENDINGS.get(value.locale, []) + [["&", connector]])
    else:
        sites = _sites(text, ADDRESS_WORDS[value.locale]) + _ending_sites(text, STREET_ENDINGS.get(value.locale, []))
    sites = [site for site in sites if site[2]]
    if not sites:
        return None
    start, end, others = rng.choice(sites)
    return text[:start] + rng.choice(others) + text[end:]


def punctuation(value, rng):
    """The punctuation changed, the letters and digits kept: the dots of initials and
    legal forms dropped, the commas dropped, a comma written as a slash, a hyphen for
    a blank or a blank for a hyphen, a comma before a legal form or a house number."""
    text, p = value.text, value.parts
    changes = []
    if "." in text:
        changes.append(text.replace(".", ""))
    if "," in text:
        changes.append(text.replace(",", ""))
        commas = [i for i, c in enumerate(text) if c == ","]
        i = rng.choice(commas)
        changes.append(text[:i] + " /" + text[i + 1:])
    hyphens = [m.start() for m in re.finditer(r"(?<=\w)-(?=\w)", text)]
    if hyphens:
        i = rng.choice(hyphens)
        changes.append(text[:i] + " " + text[i + 1:])
    blanks = [m.start() for m in re.finditer(r"(?<=[^\W\d_]) (?=[^\W\d_])", text)]
    if blanks:
        i = rng.choice(blanks)
        changes.append(text[:i] + "-" + text[i + 1:])
    if value.field == COMPANY and p["form"] and not p["comma"]:
        changes.append(company_text(dict(p, comma=True)))
    if value.field == ADDRESS and p["joiner"] == " ":
        changes.append(address_text(dict(p, joiner=", ")))
    changes = [c for c in dict.fromkeys(changes) if c != text]
    return rng.choice(changes) if changes else None


def run_together_or_split(value, rng):
    """Two words written as one ("MainStreet", "Hauptstraße5"), or one word as two:
    a compound street name at its ending ("Haupt straße"), or a long word anywhere."""
    text = value.text
    changes = []
    joins = [m.start() for m in re.finditer(r"(?<=\w) (?=\w)", text)]
    if joins:
        i = rng.choice(joins)
        changes.append(text[:i] + text[i + 1:])
    splits = []
    for ending in COMPOUND_ENDINGS.get(value.locale, []):
        splits += [m.start() for m in re.finditer(rf"(?<=\w\w){re.escape(ending)}(?!\w)", text)]
    if not splits:
        for word in re.finditer(r"[^\W\d_]{7,}", text):
            splits.append(rng.randrange(word.start() + 3, word.end() - 2))
    if splits:
        i = rng.choice(splits)
        changes.append(text[:i] + " " + text[i:])
    return rng.choice(changes) if changes else None


def ocr_like_errors(text, rng):
    """One or two errors of a reader: a look-alike mostly, a letter lost or doubled,
    the accents lost."""
    errors = [(lambda t, r: garble.lookalikes(t, r, 1), 0.6), (garble.dropped_letter, 0.2),
              (garble.doubled_letter, 0.1), (garble.accents_dropped, 0.1)]
    kinds, weights = zip(*errors)
    garbled = text
    for _ in range(rng.choice((1, 2))):
        for _attempt in range(10):
            changed = rng.choices(kinds, weights=weights)[0](garbled, rng)
            if changed is not None:
                garbled = changed
                break
    return garbled if garbled != text else None


# Kind of variant -> variant of a Field, in the order the report shows them. Each
# also comes with a reader's errors on top (WITH_ERRORS).
VARIANTS = {
    "word order": word_order,
    "word dropped": word_dropped,
    "extra word or label": extra_word,
    "written otherwise": written_otherwise,
    "punctuation": punctuation,
    "run together or split": run_together_or_split,
}
ERRORS_ALONE = "OCR-like errors"
WITH_ERRORS = " + OCR-like errors"


def _with_errors(variant):
    def garbled(value, rng):
        changed = variant(value, rng)
        return None if changed is None else ocr_like_errors(changed, rng)

    return garbled


KINDS = {ERRORS_ALONE: lambda value, rng: ocr_like_errors(value.text, rng)}
for _kind, _variant in VARIANTS.items():
    KINDS[_kind] = _variant
    KINDS[_kind + WITH_ERRORS] = _with_errors(_variant)


# -- The sets ----------------------------------------------------------------------------

def _tags(value, *more):
    tags = (["accents"] if values.has_accents(value.text) else []) + [f"locale:{value.locale}", *more]
    if value.field == ADDRESS:
        tags.append("address:full" if value.parts.get("city") else "address:street")
    return tags


def _variant_sets(name, fields, seed):
    sets = []
    for kind, variant in KINDS.items():
        rng = random.Random(values.stable_seed(seed, "words", "variants", name, kind))
        order = list(range(len(fields)))
        rng.shuffle(order)
        queries, truths, flags = [], [], []
        for position in order:
            changed = variant(fields[position], rng)
            if changed is None or changed == fields[position].text:
                continue
            queries.append(changed)
            truths.append(position)
            flags.append(_tags(fields[position]))
            if len(queries) == QUERIES_PER_KIND:
                break
        sets.append({"name": name, "kind": kind, "queries": queries, "truths": truths, "flags": flags})
    return sets


def _ocr_sets(lists, seed, where, workers):
    """tesseract's readings of renders of each list's values, as sets.py makes them."""
    jobs, languages, truths, flags, owners = [], [], [], [], []
    for name, fields in lists.items():
        rng = random.Random(values.stable_seed(seed, "words", "ocr", name))
        images = where / "images" / ("words " + name)
        images.mkdir(parents=True, exist_ok=True)
        for position in rng.sample(range(len(fields)), min(OCR_VALUES, len(fields))):
            value = fields[position]
            for font in ocr.FONTS:
                if not ocr.can_draw(font, value.text):
                    continue
                level, image_seed = rng.randrange(len(ocr.NOISE)), rng.getrandbits(64)
                image = images / f"{ocr.image_name(value.text, font, level, image_seed)}.jpg"
                jobs.append((value.text, font, level, image_seed, str(image)))
                languages.append(values.LOCALES[value.locale])
                truths.append(position)
                flags.append(_tags(value, f"font:{font}", f"noise:{level}"))
                owners.append(name)
    started = time.perf_counter()
    ocr.render_all(jobs, workers)
    print(f"accuracy: drew {len(jobs):,} images of fields of several words in {time.perf_counter() - started:.0f} s",
          file=sys.stderr)
    started = time.perf_counter()
    (where / "readings").mkdir(exist_ok=True)
    readings = ocr.read_all([job[4] for job in jobs], languages, str(where / "readings"), workers)
    print(f"accuracy: read them in {time.perf_counter() - started:.0f} s", file=sys.stderr)
    sets = []
    for name in lists:
        mine = [i for i, owner in enumerate(owners) if owner == name]
        sets.append({"name": name, "kind": OCR, "queries": [readings[i] for i in mine],
                     "truths": [truths[i] for i in mine], "flags": [flags[i] for i in mine]})
    return sets


def word_lists(seed):
    """{name: [Field]}: each field's list, then its crowded list."""
    fields = (COMPANY, ADDRESS, PERSON)
    lists = {field: field_values(field, seed) for field in fields}
    lists.update({field + CROWDED: crowded_values(field, seed) for field in fields})
    return lists


def _file(seed, cache):
    return folder(seed, cache) / f"words-v{WORDS_VERSION}.json"


def build(seed=DEFAULT_SEED, cache=CACHE, workers=None):
    """Makes the sets of fields of several words of `seed` and writes them to the cache:
    tesseract's readings of the plain lists, and every kind of variant of all lists."""
    where = folder(seed, cache)
    where.mkdir(parents=True, exist_ok=True)
    workers = workers or len(os.sched_getaffinity(0))
    started = time.perf_counter()
    lists = word_lists(seed)
    print(f"accuracy: building the sets of fields of several words of seed {seed} in {where}", file=sys.stderr)
    plain = {name: fields for name, fields in lists.items() if not name.endswith(CROWDED)}
    sets = _ocr_sets(plain, seed, where, workers)
    for name, fields in lists.items():
        sets += _variant_sets(name, fields, seed)
    made = {
        "seed": seed,
        "data version": WORDS_VERSION,
        "tesseract": ocr.tesseract_version(),
        "tesseract options": " ".join(ocr.TESSERACT_OPTIONS),
        "languages": values.LOCALES,
        "fonts": {name: package for name, (package, _) in ocr.FONTS.items()},
        "noise": ocr.NOISE,
        "packages": versions(["faker", "Pillow", "numpy", "fonttools"]),
        "locales": {name: sorted({f.locale for f in fields}) for name, fields in lists.items()},
        "seconds": round(time.perf_counter() - started),
    }
    stored = {"made": made, "candidates": {name: [f.text for f in fields] for name, fields in lists.items()},
              "sets": sets}
    path = _file(seed, cache)
    partial = path.with_suffix(".partial")
    partial.write_text(json.dumps(stored, ensure_ascii=False), encoding="utf-8")
    os.replace(partial, path)
    print(f"accuracy: built in {made['seconds']} s", file=sys.stderr)


def load_sets(seed=DEFAULT_SEED, split="tune", cache=CACHE, workers=None):
    """Every set of fields of several words of `seed`, built into the cache first if it
    is not there. split: "tune", "report" or "all", as sets.load_sets takes it."""
    if split not in SPLITS:
        raise ValueError(f"split must be one of {SPLITS}")
    path = _file(seed, cache)
    if not path.exists():
        build(seed, cache, workers)
    stored = json.loads(path.read_text(encoding="utf-8"))
    sets = []
    for entry in stored["sets"]:
        candidates = stored["candidates"][entry["name"]]
        dataset = DataSet(entry["name"], entry["kind"], candidates, entry["queries"], entry["truths"],
                          [frozenset(f) for f in entry["flags"]])
        if split != "all":
            dataset = take(dataset, [i for i, truth in enumerate(dataset.truths)
                                     if values.half(candidates[truth]) == split])
        sets.append(dataset)
    return sets


def description(seed=DEFAULT_SEED, cache=CACHE):
    """How the cached sets of `seed` were made."""
    return json.loads(_file(seed, cache).read_text(encoding="utf-8"))["made"]

