OBJECT a : T
	Inherited = End
END
